// Entry points of the timers service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/delay.h>
#include <orvek/timer.h>

// Empty until the timers service is built.
extern "C" void init_timers(void)
{
}

// Empty until the timers service is built: no sleeping yet.
extern "C" void msleep(unsigned int msecs)
{
}
