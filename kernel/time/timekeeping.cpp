// Entry points of the timekeeping service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/timekeeping.h>
#include <orvek/ktime.h>

// Empty until the timekeeping service is built.
extern "C" void timekeeping_init(void)
{
}

// Empty until the timekeeping service is built.
extern "C" ktime_t ktime_get(void)
{
	return 0;
}
