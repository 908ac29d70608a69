// The tick-counter clock source: time from jiffies before any hardware
// counter is selected.

#include <orvek/clocksource.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>

static u64 jiffies_read(struct clocksource *)
{
	return (u64)jiffies;
}

// One tick of 1000000 ns, shifted by 8 so that NTP can correct it.
static struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = (u32)(NSEC_PER_SEC / HZ) << 8,
	.shift = 8,
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
};

extern "C" struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

// A copy of the tick-counter clock source whose factor follows the real
// rate of the device that drives the tick early in boot.
static struct clocksource refined_jiffies;

extern "C" int register_refined_jiffies(long cycles_per_second)
{
	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;
	refined_jiffies.mult = refined_jiffies_mult((u32)cycles_per_second);
	INIT_LIST_HEAD(&refined_jiffies.list);
	return __clocksource_register_scale(&refined_jiffies, 1, 0);
}
