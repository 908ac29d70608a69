// Entry points of the scheduler service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/sched/init.h>

// Empty until the scheduler service is built.
extern "C" void housekeeping_init(void)
{
}
