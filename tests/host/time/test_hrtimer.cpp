// High-resolution timers in low-resolution mode on a settable clock:
// base choice, forwarding, expiry order on every base, self-restart and
// cancellation against a running callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "doubles.h"
#include "doubles_hrtimer_tick.h"
#include "fake_clock.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clockchips.h>
#include <orvek/errno.h>
#include <orvek/cpumask.h>
#include <orvek/hrtimer.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/timekeeping.h>

#include <uapi/orvek/time.h>

namespace {

class Hrtimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::set_cpu(0);
		fakeclock::mono = 1000000000;
		fakeclock::offs[TK_OFFS_REAL] = 0;
		fakeclock::seq++;
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			hrtimers_prepare_cpu(cpu);
			hrtimers_cpu_starting(cpu);
		}
		hrtimers_init();
		timedouble::take_raised();
	}
	// One tick: hard bases now, soft bases if the tick raised the softirq.
	void tick()
	{
		hrtimer_run_queues();
		if (timedouble::take_raised() & (1U << HRTIMER_SOFTIRQ))
			timedouble::run_softirq(HRTIMER_SOFTIRQ);
	}
	static unsigned int base_index(const hrtimer &t) { return t.base->index; }
};

enum hrtimer_restart noop(hrtimer *)
{
	return HRTIMER_NORESTART;
}

TEST_F(Hrtimer, InitChoosesTheBase)
{
	const struct {
		clockid_t id;
		int mode;
		unsigned int base;
		bool warns;
	} cases[] = {
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC, false},
		{CLOCK_REALTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_REALTIME, false},
		{CLOCK_REALTIME, HRTIMER_MODE_REL, HRTIMER_BASE_MONOTONIC, false},
		{CLOCK_BOOTTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_BOOTTIME, false},
		{CLOCK_TAI, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_TAI_SOFT, false},
		{CLOCK_REALTIME, HRTIMER_MODE_REL_SOFT, HRTIMER_BASE_MONOTONIC_SOFT, false},
		{CLOCK_MONOTONIC_RAW, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC, true},
		{MAX_CLOCKS, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC, true},
		{-1, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC, true},
		{-6, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_MONOTONIC_SOFT, true},
		{INT_MIN, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "clock " << c.id << " mode " << c.mode);
		host::printk_clear();
		hrtimer t;
		hrtimer_init(&t, c.id, (enum hrtimer_mode)c.mode);
		EXPECT_EQ(base_index(t), c.base);
		EXPECT_EQ(t.is_soft, (c.mode & HRTIMER_MODE_SOFT) != 0);
		EXPECT_FALSE(hrtimer_is_queued(&t));
		bool warned = host::printk_log().find("Invalid clockid") != std::string::npos;
		EXPECT_EQ(warned, c.warns);
	}
}

TEST_F(Hrtimer, Forward)
{
	const ktime_t res = hrtimer_resolution;
	const struct {
		const char *what;
		ktime_t expires, now, interval;
		u64 overruns;
		ktime_t new_expires;
	} cases[] = {
		{"now before expiry", 5000000, 4000000, 2000000, 0, 5000000},
		{"2.5 intervals past", 10000000, 15000000, 2000000, 3, 16000000},
		{"exactly at expiry", 10000000, 10000000, 2000000, 1, 12000000},
		{"whole intervals past", 10000000, 14000000, 2000000, 3, 16000000},
		{"interval below the resolution", 10000000, 10000000, 10, 1, 10000000 + res},
		{"saturates at KTIME_MAX", KTIME_MAX - 10, KTIME_MAX - 5, 1000000000, 1, KTIME_MAX},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		hrtimer t;
		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&t, c.expires);
		EXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.overruns);
		EXPECT_EQ(hrtimer_get_expires(&t), c.new_expires);
		EXPECT_EQ(hrtimer_get_softexpires(&t), c.new_expires);
		if (c.overruns) {
			EXPECT_GT(hrtimer_get_expires(&t), c.now);
		}
	}

	// A queued timer is not forwarded.
	hrtimer q;
	hrtimer_init(&q, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	q.function = noop;
	hrtimer_start(&q, 100, HRTIMER_MODE_ABS);
	host::printk_clear();
	EXPECT_EQ(hrtimer_forward(&q, 5000000000, 1000000), 0u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(hrtimer_cancel(&q), 1);
}

TEST_F(Hrtimer, StartClampsAndRelative)
{
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	t.function = noop;
	hrtimer_start_range_ns(&t, 500, (u64)KTIME_MAX - 100, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&t), fakeclock::mono + 500);
	EXPECT_EQ(hrtimer_get_expires(&t), KTIME_MAX);
	EXPECT_EQ(hrtimer_get_remaining(&t), KTIME_MAX - fakeclock::mono);
	EXPECT_TRUE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 1);
	EXPECT_FALSE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 0);

	// No callback: not started.
	hrtimer n;
	hrtimer_init(&n, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start(&n, 1, HRTIMER_MODE_ABS);
	EXPECT_FALSE(hrtimer_is_queued(&n));
}

std::vector<int> fired;

struct tagged {
	hrtimer t;
	int tag;
};

enum hrtimer_restart record(hrtimer *h)
{
	fired.push_back(container_of(h, tagged, t)->tag);
	return HRTIMER_NORESTART;
}

TEST_F(Hrtimer, ExpiresInOrderOnEveryBase)
{
	fired.clear();
	// Real time runs 50 s ahead of monotonic time.
	fakeclock::offs[TK_OFFS_REAL] = 50000000000;
	fakeclock::seq++;
	tick(); // the bases take the new offsets
	const ktime_t now = fakeclock::mono;
	const struct {
		clockid_t id;
		enum hrtimer_mode mode;
		ktime_t at; // monotonic
		int tag;
	} cases[] = {
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, now + 3000000, 3},
		{CLOCK_REALTIME, HRTIMER_MODE_ABS, now + 1000000, 1},
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS_SOFT, now + 2000000, 2},
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, now + 5000000, 5},
		{CLOCK_BOOTTIME, HRTIMER_MODE_ABS_SOFT, now + 4000000, 4},
	};
	tagged ts[5];
	for (int i = 0; i < 5; i++) {
		hrtimer_init(&ts[i].t, cases[i].id, cases[i].mode);
		ts[i].t.function = record;
		ts[i].tag = cases[i].tag;
		ktime_t at = cases[i].at + (cases[i].id == CLOCK_REALTIME ? fakeclock::offs[TK_OFFS_REAL] : 0);
		hrtimer_start(&ts[i].t, at, cases[i].mode);
	}
	EXPECT_EQ(hrtimer_get_next_event(), (u64)(now + 1000000));
	for (int ms = 1; ms <= 6; ms++) {
		fakeclock::mono = now + ms * 1000000;
		tick();
		EXPECT_EQ(fired.size(), (size_t)(ms < 5 ? ms : 5)) << ms;
	}
	EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 4, 5}));
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX);
}

// A soft timer waits for the softirq even when the tick sees it due.
TEST_F(Hrtimer, SoftTimersRunFromTheSoftirqOnly)
{
	fired.clear();
	tagged s;
	hrtimer_init(&s.t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_SOFT);
	s.t.function = record;
	s.tag = 7;
	hrtimer_start(&s.t, fakeclock::mono + 10, HRTIMER_MODE_ABS_SOFT);
	fakeclock::mono += 20;
	hrtimer_run_queues();
	EXPECT_TRUE(fired.empty());
	EXPECT_EQ(timedouble::take_raised(), 1U << HRTIMER_SOFTIRQ);
	timedouble::run_softirq(HRTIMER_SOFTIRQ);
	EXPECT_EQ(fired, (std::vector<int>{7}));
}

int restarts;

enum hrtimer_restart restart_self(hrtimer *t)
{
	restarts++;
	// Started again from its own callback, and asks to be restarted: it
	// must end up queued once.
	hrtimer_start(t, ktime_get() + 1000000, HRTIMER_MODE_ABS);
	return HRTIMER_RESTART;
}

TEST_F(Hrtimer, SelfRestartQueuedOnce)
{
	restarts = 0;
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = restart_self;
	hrtimer_start(&t, fakeclock::mono + 1000000, HRTIMER_MODE_ABS);
	for (int i = 1; i <= 3; i++) {
		fakeclock::mono += 1000000;
		tick();
		EXPECT_EQ(restarts, i);
	}
	EXPECT_TRUE(hrtimer_is_queued(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 1);
	// Only one node was queued: after removing it the base is empty.
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX);
}

std::atomic<bool> cb_started, cb_finished;

enum hrtimer_restart slow(hrtimer *)
{
	cb_started = true;
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	cb_finished = true;
	return HRTIMER_NORESTART;
}

TEST_F(Hrtimer, CancelWaitsForRunningCallback)
{
	cb_started = cb_finished = false;
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = slow;
	hrtimer_start(&t, fakeclock::mono + 10, HRTIMER_MODE_ABS);
	fakeclock::mono += 100;
	std::thread runner([] {
		host::set_cpu(0);
		hrtimer_run_queues();
	});
	while (!cb_started)
		std::this_thread::yield();
	host::set_cpu(1);
	EXPECT_TRUE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), -1);
	EXPECT_EQ(hrtimer_cancel(&t), 0);
	EXPECT_TRUE(cb_finished);
	runner.join();
	host::set_cpu(0);
}

extern "C" unsigned int hrtimer_resolution;

int hres_runs;
enum hrtimer_restart count_run(hrtimer *)
{
	hres_runs++;
	return HRTIMER_NORESTART;
}

// After the switch the device follows the earliest hard expiry: programmed
// when the first timer changes, not for later ones, again when the first
// is cancelled, and by the interrupt after expiry. Three refused passes in
// the interrupt are a hang: the device is pushed out by force and left
// alone until the next interrupt succeeds.
TEST_F(Hrtimer, HighResolutionProgramsTheDevice)
{
	const ktime_t t0 = fakeclock::mono;
	hrtick::programs.clear();
	hrtick::allow_switch = true;
	tick();
	ASSERT_EQ(hrtimer_resolution, 1u);
	hrtick::programs.clear();

	static hrtimer a, b, c;
	for (hrtimer *t : {&a, &b, &c}) {
		hrtimer_init(t, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		t->function = count_run;
	}
	hrtimer_start(&a, 5000000, HRTIMER_MODE_REL_HARD);
	ASSERT_EQ(hrtick::programs.size(), 1u);
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 5000000);
	hrtimer_start(&b, 2000000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 2000000);
	hrtimer_start(&c, 9000000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(hrtick::programs.size(), 2u);
	hrtimer_cancel(&b);
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 5000000);

	struct clock_event_device dev = {};
	hres_runs = 0;
	fakeclock::mono = t0 + 5000000;
	hrtimer_interrupt(&dev);
	EXPECT_EQ(hres_runs, 1);
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 9000000);
	EXPECT_FALSE(hrtick::programs.back().force);

	// A hang: every pass finds the next event already past.
	host::printk_clear();
	fakeclock::mono = t0 + 9000000;
	hrtimer_start(&a, 20000000, HRTIMER_MODE_REL_HARD);
	hrtick::fail_unforced = 3;
	size_t before = hrtick::programs.size();
	hrtimer_interrupt(&dev);
	EXPECT_EQ(hres_runs, 2);
	ASSERT_EQ(hrtick::programs.size(), before + 4);
	EXPECT_TRUE(hrtick::programs.back().force);
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 9000000);
	EXPECT_EQ(host::printk_log(), "hrtimer: interrupt took 0 ns\n");
	size_t during = hrtick::programs.size();
	hrtimer_start(&b, 1000000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(hrtick::programs.size(), during);

	hrtimer_cancel(&a);
	hrtimer_cancel(&b);
	hrtimer_resolution = NSEC_PER_SEC / HZ;
}

// A timer queued first in low-resolution mode is still pending at the
// switch: the newly one-shot device must be programmed for it, or this
// CPU's timers (its tick among them) never fire again.
TEST_F(Hrtimer, SwitchProgramsTheTimerAlreadyFirst)
{
	const ktime_t t0 = fakeclock::mono;
	static hrtimer a;
	hrtimer_init(&a, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	a.function = count_run;
	hrtimer_start(&a, 5000000, HRTIMER_MODE_REL_HARD);
	hrtick::programs.clear();
	hrtick::allow_switch = true;
	tick();
	ASSERT_EQ(hrtimer_resolution, 1u);
	ASSERT_FALSE(hrtick::programs.empty());
	EXPECT_EQ(hrtick::programs.back().expires, t0 + 5000000);

	hrtimer_cancel(&a);
	hrtimer_resolution = NSEC_PER_SEC / HZ;
}

// The sleeper's quick answers: a zero expiry does not sleep, a null one
// sleeps until woken, and a sleep whose timer did not fire reports the
// early wake-up and leaves no timer queued.
TEST_F(Hrtimer, SleeperResults)
{
	ktime_t zero = 0;
	EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_ABS), 0);
	EXPECT_EQ(schedule_hrtimeout(nullptr, HRTIMER_MODE_ABS), -EINTR);

	ktime_t later = fakeclock::mono + 5000000;
	EXPECT_EQ(schedule_hrtimeout_range(&later, 1000, HRTIMER_MODE_ABS), -EINTR);
	fakeclock::mono += 10000000;
	hres_runs = 0;
	tick();
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX);
}

} // namespace
