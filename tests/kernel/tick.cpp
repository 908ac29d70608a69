// The running tick on the boot CPU with interrupts on: jiffies and the
// monotonic clock advance together, wheel timers fire once their jiffy
// has passed, hrtimers of both kinds fire after their time, and udelay
// waits what it is asked.
#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/delay.h>
#include <orvek/hrtimer.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/preempt.h>
#include <orvek/ktest.h>
#include <orvek/ktime.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>

#include <arch/processor.h>

// Spins with interrupts on until cond holds or limit ns of monotonic time
// passed; true when cond held. The monotonic clock runs on while the host
// holds the machine back: a limit that only guards against an event that
// never comes is kEventWait, far beyond any such stall.
template <typename F> static bool spin_until(F cond, s64 limit)
{
	ktime_t end = ktime_add(ktime_get(), limit);
	while (!cond()) {
		if (ktime_get() > end)
			return cond();
		cpu_relax();
	}
	return true;
}

constexpr s64 kEventWait = 20 * NSEC_PER_SEC;

// Upper bounds on how late something happens hold on a machine that runs
// undisturbed; a host that stops it for a while makes one measurement
// late, not every one. A case with such a bound measures up to kTries
// times and checks the bound on the best run; a fault that makes every
// run late still shows.
constexpr int kTries = 10;

KTEST(tick, device_installed)
{
	struct tick_device *td = tick_get_device((int)smp_processor_id());
	KT_EXPECT(td->evtdev != nullptr);
	if (!td->evtdev)
		return;
	KT_EXPECT(td->evtdev->event_handler != clockevents_handle_noop);
	KT_EXPECT(tick_do_timer_cpu >= 0);
}

// 50 jiffies never take less than 50 ms of monotonic time (no doubled
// ticks). The emulated tick of one-shot mode catches jiffies up after a
// late interrupt, so there they take little more; a periodic device's
// interrupts lost by a busy emulator are lost ticks, so there they may
// take longer.
//
// The start is the sight of a new jiffy, with a monotonic time read just
// before that sight and close after the read before it: the jiffy began
// at most that close before the time, even when the host held this CPU
// back just before (and the time would otherwise lie well inside it).
static bool next_jiffy(unsigned long *j, ktime_t *at)
{
	unsigned long j0 = jiffies;
	ktime_t prev = ktime_get(), end = ktime_add(prev, kEventWait);
	for (;;) {
		ktime_t t = ktime_get();
		unsigned long now = jiffies;
		if (now != j0) {
			if (ktime_sub(t, prev) < 200 * NSEC_PER_USEC) {
				*j = now;
				*at = t;
				return true;
			}
			j0 = now;
		}
		if (t > end)
			return false;
		prev = t;
		cpu_relax();
	}
}

KTEST(tick, jiffies_follow_monotonic_time)
{
	KT_EXPECT(!irqs_disabled());
	s64 best = S64_MAX;
	for (int run = 0; run < kTries; run++) {
		unsigned long j1 = 0;
		ktime_t t1 = 0;
		KT_EXPECT(next_jiffy(&j1, &t1));
		KT_EXPECT(spin_until([&] { return time_after_eq(jiffies, j1 + 50); }, kEventWait));
		s64 elapsed = ktime_sub(ktime_get(), t1);
		KT_EXPECT(elapsed >= 48 * NSEC_PER_MSEC);
		best = min_t(s64, best, elapsed);
		if (!tick_oneshot_mode_active() || best <= 100 * NSEC_PER_MSEC)
			break;
	}
	if (tick_oneshot_mode_active())
		KT_EXPECT(best <= 100 * NSEC_PER_MSEC);
}

static volatile unsigned long wheel_fired_at;
static volatile int wheel_runs;

static void wheel_fn(struct timer_list *)
{
	wheel_fired_at = jiffies;
	wheel_runs = wheel_runs + 1;
}

// Timers of every delay fire exactly once, never before their jiffy, and
// soon after it. The exact bucket arithmetic is the host tests'; here a
// busy emulator may hold interrupts back for some milliseconds, after
// which the emulated tick catches jiffies up at once.
KTEST(tick, wheel_timer_fires_after_its_jiffy)
{
	static struct timer_list wt;
	const unsigned long delays[] = {1, 5, 20};

	for (unsigned long d : delays) {
		s64 late = S64_MAX;
		for (int run = 0; run < kTries && late > 50; run++) {
			timer_setup(&wt, wheel_fn, 0);
			wheel_runs = 0;
			unsigned long expires = jiffies + d;
			mod_timer(&wt, expires);
			KT_EXPECT(spin_until([] { return wheel_runs > 0; }, kEventWait));
			KT_EXPECT(spin_until([] { return false; }, 3 * NSEC_PER_MSEC) == false);
			KT_EXPECT_EQ(wheel_runs, 1);
			KT_EXPECT(time_after_eq(wheel_fired_at, expires));
			late = min_t(s64, late, (long)(wheel_fired_at - expires));
			timer_delete_sync(&wt);
		}
		KT_EXPECT(late <= 50);
	}
}

extern "C" unsigned int hrtimer_resolution;

// A dummy device ("noapictimer") is ticked through the broadcast device
// and cannot be programmed one-shot: its CPU stays periodic.
static bool tick_device_functional(void)
{
	preempt_disable();
	struct clock_event_device *dev = tick_get_device((int)smp_processor_id())->evtdev;
	preempt_enable();
	return dev && !(dev->features & CE_FEAT_DUMMY);
}

// A clock source that tells time between ticks and a one-shot device:
// the CPU switches to high resolution within a few ticks, its tick then
// emulated by an hrtimer; otherwise it stays periodic.
KTEST(tick, high_resolution_when_possible)
{
	unsigned long j0 = jiffies;
	KT_EXPECT(spin_until([&] { return time_after(jiffies, j0 + 3); }, kEventWait));
	// The switch happens in a tick after the clock source became good
	// enough (which it then stays), which may be a tick after this look:
	// the mode is read first.
	bool active = tick_oneshot_mode_active();
	bool possible = timekeeping_valid_for_hres() && tick_is_oneshot_available() && tick_device_functional();
	if (possible && !active)
		active = spin_until([] { return tick_oneshot_mode_active(); }, kEventWait);
	KT_EXPECT_EQ(active, possible);
	KT_EXPECT_EQ(hrtimer_resolution, possible ? 1u : (unsigned int)(NSEC_PER_SEC / HZ));
	// Jiffies keep following the emulated tick.
	unsigned long j1 = jiffies;
	KT_EXPECT(spin_until([&] { return time_after_eq(jiffies, j1 + 10); }, kEventWait));
}

// An untrusted clock source (the TSC) is checked by the watchdog twice a
// second; after its first agreeing check it can drive one-shot ticks and
// the CPU switches to high resolution.
KTEST(tick, watchdog_clears_the_clock_source_for_high_resolution)
{
	struct clocksource *cs = clocksource_current();
	KT_EXPECT(cs != nullptr);
	if (!cs || !tick_is_oneshot_available() || !tick_device_functional())
		return;
	KT_EXPECT(spin_until([] { return tick_oneshot_mode_active(); }, kEventWait));
	KT_EXPECT(cs->flags & CS_FLAG_VALID_FOR_HRES);
	KT_EXPECT(!(cs->flags & CS_FLAG_UNSTABLE));
}

static volatile int hr_runs;
static volatile ktime_t hr_fired_at;

static enum hrtimer_restart hr_fn(struct hrtimer *)
{
	hr_fired_at = ktime_get();
	hr_runs = hr_runs + 1;
	return HRTIMER_NORESTART;
}

KTEST(tick, hrtimer_fires_after_its_time)
{
	static struct hrtimer hr;
	const enum hrtimer_mode modes[] = {HRTIMER_MODE_REL_HARD, HRTIMER_MODE_REL_SOFT};

	for (enum hrtimer_mode mode : modes) {
		hrtimer_init(&hr, CLOCK_MONOTONIC, mode);
		hr.function = hr_fn;
		hr_runs = 0;
		ktime_t start = ktime_get();
		hrtimer_start(&hr, 3 * NSEC_PER_MSEC, mode);
		KT_EXPECT(spin_until([] { return hr_runs > 0; }, kEventWait));
		KT_EXPECT_EQ(hr_runs, 1);
		KT_EXPECT(ktime_sub(hr_fired_at, start) >= 3 * NSEC_PER_MSEC);
		hrtimer_cancel(&hr);
	}
}

// The delay is as exact as the TSC's calibration against the boot
// reference (HPET or PM timer), which under emulation may be off by a
// few hundred parts per million until the one-second refinement: within
// 1 % short, never a tick too short.
KTEST(tick, udelay_waits_at_least_its_time)
{
	const unsigned long usecs[] = {1, 10, 100, 1000, 5000};

	for (unsigned long us : usecs) {
		ktime_t start = ktime_get();
		udelay(us);
		s64 took = ktime_sub(ktime_get(), start);
		s64 want = (s64)us * NSEC_PER_USEC;
		KT_EXPECT(took >= want - want / 100);
	}
}

// With one CPU and a usable TSC, the refined calibration (a delayed work
// item about a second after boot, measured again while the reference
// reads are disturbed) replaces the early TSC clock source.
KTEST(tick, tsc_refinement_takes_over)
{
	struct clocksource *cs = clocksource_current();
	KT_EXPECT(cs != nullptr);
	if (!cs || (strcmp(cs->name, "tsc-early") && strcmp(cs->name, "tsc")))
		return;
	KT_EXPECT(spin_until([] { return !strcmp(clocksource_current()->name, "tsc"); }, kEventWait));
}
