// CPU-time clocks and timers.
#include <orvek/posix-timers.h>

// Empty until CPU-time timers exist: no task can arm one yet.
extern "C" void run_posix_cpu_timers(void)
{
}
