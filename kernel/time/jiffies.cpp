// Entry points of the timekeeping service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/jiffies.h>

// Empty until the timekeeping service is built.
extern "C" int register_refined_jiffies(long clock_tick_rate)
{
	return 0;
}
