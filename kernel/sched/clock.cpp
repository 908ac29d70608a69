// Entry points of the scheduler clock service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/sched/init.h>

// Empty until the scheduler clock service is built.
extern "C" void sched_clock_init(void)
{
}
