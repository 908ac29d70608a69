// The per-CPU tick work, counted instead of run.
#include "doubles_tick.h"

#include <orvek/jiffies.h>
#include <orvek/timer.h>

extern "C" {
volatile unsigned long jiffies;

void update_process_times(int)
{
	tickdouble::process_ticks++;
}
}

// The emulated tick of high-resolution mode is not reached by the tick
// device tests: their CPUs never leave periodic mode through the tick.
#include <orvek/hrtimer.h>
#include <orvek/sched/loadavg.h>

extern "C" {
void hrtimer_interrupt(struct clock_event_device *)
{
}

void hrtimer_init(struct hrtimer *, clockid_t, enum hrtimer_mode)
{
}

u64 hrtimer_forward(struct hrtimer *, ktime_t, ktime_t)
{
	return 0;
}

void hrtimer_start_range_ns(struct hrtimer *, ktime_t, u64, const enum hrtimer_mode)
{
}

void calc_global_load(void)
{
}
}
