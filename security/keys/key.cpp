// Entry points of the key management service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/key.h>

// Empty until the key management service is built.
extern "C" void key_init(void)
{
}
