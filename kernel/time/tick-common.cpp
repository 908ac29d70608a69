// Entry points of the tick management service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/tick.h>

// Empty until the tick management service is built.
extern "C" void tick_init(void)
{
}
