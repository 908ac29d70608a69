// Entry points of the static calls service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/static_call.h>

// Empty until the static calls service is built.
extern "C" void static_call_init(void)
{
}
