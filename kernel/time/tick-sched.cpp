// Tick scheduling: the per-CPU state the idle loop and interrupt entry
// report to.
//
// Every CPU's tick stays periodic: the high-resolution switch and the
// low-resolution NOHZ mode arrive with the hrtimer interrupt handler, so
// an idle CPU keeps ticking and the idle hooks only keep the idle flags
// and counters. Context: each CPU touches only its own tick_sched, with
// interrupts disabled.

#include <orvek/bitops.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/smp.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>

struct tick_sched {
	unsigned long check_clocks;	// bit 0: re-check the mode at the next tick
	unsigned int inidle : 1;
	unsigned int tick_stopped : 1;
	unsigned int idle_active : 1;
	unsigned long idle_calls;
	ktime_t idle_entrytime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
};

static DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);

extern "C" void tick_oneshot_notify(void)
{
	set_bit(0, &this_cpu_ptr(&tick_cpu_sched)->check_clocks);
}

extern "C" void tick_clock_notify(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		set_bit(0, &per_cpu_ptr(&tick_cpu_sched, cpu)->check_clocks);
}

// A CPU leaves periodic mode only for high resolution or NOHZ, neither of
// which is available: the request is consumed and the tick stays periodic.
extern "C" int tick_check_oneshot_change(int)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	test_and_clear_bit(0, &ts->check_clocks);
	return 0;
}

extern "C" bool tick_nohz_tick_stopped(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->tick_stopped;
}

extern "C" void tick_nohz_idle_enter(void)
{
	unsigned long flags;

	local_irq_save(flags);
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ts->inidle = 1;
	ts->idle_entrytime = ktime_get();
	ts->idle_active = 1;
	local_irq_restore(flags);
}

extern "C" void tick_nohz_idle_stop_tick(void)
{
	this_cpu_ptr(&tick_cpu_sched)->idle_calls++;
}

extern "C" void tick_nohz_idle_retain_tick(void)
{
}

extern "C" void tick_nohz_idle_restart_tick(void)
{
}

extern "C" void tick_nohz_idle_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (ts->idle_active) {
		ts->idle_exittime = ktime_get();
		ts->idle_sleeptime = ktime_add(ts->idle_sleeptime, ktime_sub(ts->idle_exittime, ts->idle_entrytime));
		ts->idle_active = 0;
	}
	ts->inidle = 0;
	local_irq_restore(flags);
}

// With a periodic tick jiffies never fall behind, so there is nothing to
// catch up on interrupt entry from idle.
extern "C" void tick_irq_enter(void)
{
}

// The next event is recomputed here once an idle CPU can stop its tick.
extern "C" void tick_nohz_irq_exit(void)
{
}

extern "C" void tick_sched_timer_dying(int)
{
}
