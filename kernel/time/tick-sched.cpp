// Tick scheduling: once a CPU's tick device runs one-shot for high
// resolution, its tick is emulated by a per-CPU hrtimer here, and the
// per-CPU state the idle loop and interrupt entry report to.
//
// The tick is never stopped: low-resolution NOHZ and stopping the tick
// in idle are not provided, so an idle CPU keeps ticking and the idle
// hooks only keep the idle flags and counters. Context: each CPU touches
// only its own tick_sched, with interrupts disabled; jiffies change under
// jiffies_lock with jiffies_seq open.

#include <orvek/bitops.h>
#include <orvek/hrtimer.h>
#include <orvek/sched/loadavg.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>

#include <arch/irq.h>
#include <arch/traps.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/smp.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE = 0,
	NOHZ_MODE_LOWRES = 1,
	NOHZ_MODE_HIGHRES = 2,
};

struct tick_sched {
	struct hrtimer sched_timer;	// the emulated tick in high-resolution mode
	unsigned long check_clocks;	// bit 0: re-check the mode at the next tick
	enum tick_nohz_mode nohz_mode;
	unsigned int inidle : 1;
	unsigned int tick_stopped : 1;
	unsigned int idle_active : 1;
	unsigned long idle_calls;
	ktime_t idle_entrytime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	unsigned long last_tick_jiffies;	// stall guard of the jiffies duty
	unsigned int stalled_jiffies;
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

// Monotonic time of the last jiffies update; guarded by jiffies_lock.
static ktime_t last_jiffies_update;

extern "C" void tick_do_update_jiffies64(ktime_t now)
{
	if (now < __atomic_load_n(&tick_next_period, __ATOMIC_ACQUIRE))
		return;

	raw_spin_lock(&jiffies_lock);
	if (now < tick_next_period) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}
	write_seqcount_begin(&jiffies_seq);

	s64 delta = ktime_sub(now, tick_next_period);
	unsigned long ticks = 1;
	if (delta >= TICK_NSEC_PERIOD)
		ticks += (unsigned long)(delta / TICK_NSEC_PERIOD);
	if (!last_jiffies_update)
		last_jiffies_update = ktime_sub(tick_next_period, TICK_NSEC_PERIOD);
	last_jiffies_update = ktime_add(last_jiffies_update, (s64)ticks * TICK_NSEC_PERIOD);
	jiffies = jiffies + ticks;
	__atomic_store_n(&tick_next_period, ktime_add(last_jiffies_update, TICK_NSEC_PERIOD), __ATOMIC_RELEASE);

	write_seqcount_end(&jiffies_seq);
	calc_global_load();
	raw_spin_unlock(&jiffies_lock);
	update_wall_time();
}

// The grid every emulated tick is aligned to.
static ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0) {
		u64 rem = (u64)tick_next_period % TICK_NSEC_PERIOD;
		if (rem)
			tick_next_period = ktime_add(tick_next_period, TICK_NSEC_PERIOD - (s64)rem);
		last_jiffies_update = tick_next_period;
	}
	period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	return period;
}

static void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = (int)smp_processor_id();

	if (unlikely(tick_do_timer_cpu == DO_TIMER_CPU_NONE))
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);

	// A duty holder that stopped updating must not freeze jiffies.
	if (ts->last_tick_jiffies != jiffies) {
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = jiffies;
	} else if (++ts->stalled_jiffies == 5) {
		tick_do_update_jiffies64(now);
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = jiffies;
	}
}

static enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	// Run from the interrupt handler, the registers say whose time the
	// tick was; without them there is no process time to account.
	if (regs)
		update_process_times(user_mode(regs));
	hrtimer_forward(timer, now, TICK_NSEC_PERIOD);
	return HRTIMER_RESTART;
}

extern "C" void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());
	hrtimer_forward(&ts->sched_timer, now, TICK_NSEC_PERIOD);
	hrtimer_start(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), HRTIMER_MODE_ABS_PINNED_HARD);
	ts->nohz_mode = NOHZ_MODE_INACTIVE;
}

// Called every low-resolution tick. A CPU leaves periodic mode for high
// resolution when its device can do one-shot events and the clock source
// can tell time between ticks. Low-resolution NOHZ (allow_nohz) is not
// provided: such a CPU stays periodic.
extern "C" int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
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
	// When the tick really stops here, nohz_balance_enter_idle(cpu) hands
	// this CPU's balancing to the idle balancer.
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
