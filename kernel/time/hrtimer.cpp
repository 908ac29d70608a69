// Entry points of the high-resolution timers service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/hrtimer.h>

// Empty until the high-resolution timers service is built.
extern "C" void hrtimers_init(void)
{
}
