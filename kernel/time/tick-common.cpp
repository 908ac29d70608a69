// Tick devices: which clock event device drives each CPU's tick.
//
// No tick device exists yet: the interrupt controllers that deliver
// clock events come first. Every CPU's tick is therefore periodic-or-none,
// never one-shot.

#include <orvek/tick.h>

extern "C" void tick_init(void)
{
}

extern "C" bool tick_oneshot_mode_active(void)
{
	return false;
}

// Each CPU re-checks its clock sources for one-shot capability here once
// tick scheduling exists.
extern "C" void tick_clock_notify(void)
{
}
