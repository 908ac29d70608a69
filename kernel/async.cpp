// Entry points of the asynchronous function calls service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/async.h>

// Empty until the asynchronous function calls service is built.
extern "C" void async_synchronize_full(void)
{
}
