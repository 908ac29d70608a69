// The clock-source registry hands a newly selected clock to the timekeeper;
// the clock and timer-wheel tests here run without a timekeeper, so the
// hand-over only records the clock it was given.
#include <orvek/clocksource.h>
#include <orvek/timekeeping.h>

struct clocksource *registry_last_notified;

extern "C" int timekeeping_notify(struct clocksource *clock)
{
	registry_last_notified = clock;
	return 0;
}
