// The timer wheel: bucket selection, next expiry, the arming and deleting
// rules, and a randomised run against a model that knows only when each
// timer may fire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/smp.h>
#include <orvek/timer.h>
#include <orvek/hrtimer.h>
#include <uapi/orvek/time.h>

#include "fake_clock.h"

#include "../../../kernel/time/timer_wheel.h"

namespace {

// The level of a delta and its granularity, from the wheel's range table.
const unsigned long level_start[LVL_DEPTH + 1] = {0,       63,       504,       4032,      32256,
						  258048,  2064384,  16515072,  132120576, 1056964608};

unsigned int level_of(unsigned long delta)
{
	unsigned int lvl = 0;
	while (lvl < LVL_DEPTH - 1 && delta >= level_start[lvl + 1])
		lvl++;
	return lvl;
}

unsigned long gran(unsigned int lvl)
{
	return 1UL << (3 * lvl);
}

TEST(TimerWheel, CalcWheelIndexWorkedCases)
{
	const struct {
		const char *what;
		unsigned long clk, expires;
		unsigned int idx;
		unsigned long bucket_expiry;
	} cases[] = {
		{"now: next jiffy", 0, 0, 1, 1},
		{"62 stays on level 0", 0, 62, 63, 63},
		{"63 goes to level 1, rounded up to 8", 0, 63, 64 + 8, 64},
		{"503 is the end of level 1", 0, 503, 64 + 63, 504},
		{"504 opens level 2", 0, 504, 128 + 8, 512},
		{"1000 on level 2", 0, 1000, 128 + 16, 1024},
		{"level-0 index wraps within the level", 100, 130, 131 & 63, 131},
		{"past expiry: the bucket processed next", 1000, 999, 1000 & 63, 1000},
		{"long past: not mistaken for a far one", 1000, 1000 - 0x7000000000000000UL, 1000 & 63, 1000},
		{"cutoff is capped to the wheel's capacity", 0, 0x3f000000, 512 + 63, 0x3f000000},
		{"far beyond the cutoff is capped the same", 0, 0x10000000000UL, 512 + 63, 0x3f000000},
		{"just below the cutoff stays on level 8", 0, 0x3effffff, 512 + 63, 0x3f000000},
		{"across the counter's wrap", ~0UL - 10, 20, 21, 21},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long be = 0;
		EXPECT_EQ(calc_wheel_index(c.expires, c.clk, &be), c.idx);
		EXPECT_EQ(be, c.bucket_expiry);
	}
}

// Every delta on every level: the bucket expiry is the first multiple of
// the level's granularity after expires, and the index names it.
TEST(TimerWheel, CalcWheelIndexAllLevels)
{
	std::mt19937_64 rng(141);
	for (unsigned int lvl = 0; lvl < LVL_DEPTH; lvl++) {
		unsigned long lo = level_start[lvl], hi = level_start[lvl + 1] - 1;
		for (int i = 0; i < 2000; i++) {
			unsigned long clk = rng();
			unsigned long delta = i == 0 ? lo : i == 1 ? hi : lo + rng() % (hi - lo + 1);
			unsigned long expires = clk + delta;
			unsigned long be;
			unsigned int idx = calc_wheel_index(expires, clk, &be);
			ASSERT_EQ(idx / 64, lvl) << delta;
			ASSERT_EQ(be % gran(lvl), 0u);
			ASSERT_GT(be - clk, delta);
			ASSERT_LE(be - expires, gran(lvl));
			ASSERT_EQ(idx % 64, (be >> (3 * lvl)) & 63);
		}
	}
}

class TimerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::set_cpu(0);
		timedouble::boot_timers(4, INITIAL_JIFFIES);
	}
	void advance(unsigned long n)
	{
		timedouble::set_jiffies(jiffies + n);
		timedouble::run_timer_softirq();
	}
	static timer_base *base0() { return get_timer_cpu_base(0, 0); }
};

struct counted_timer {
	timer_list timer;
	int fired = 0;
	unsigned long fired_at = 0;
};

void count_fire(timer_list *t)
{
	counted_timer *c = from_timer(c, t, timer);
	c->fired++;
	c->fired_at = jiffies;
}

TEST_F(TimerTest, ArmingRules)
{
	counted_timer a;
	timer_setup(&a.timer, count_fire, 0);
	unsigned long j0 = jiffies;

	EXPECT_EQ(mod_timer(&a.timer, j0 + 100), 0);
	EXPECT_TRUE(timer_pending(&a.timer));
	EXPECT_EQ(mod_timer(&a.timer, j0 + 100), 1);

	// A reduce to a later time leaves the timer alone.
	EXPECT_EQ(timer_reduce(&a.timer, j0 + 200), 1);
	EXPECT_EQ(a.timer.expires, j0 + 100);
	// An earlier expiry in the same level-1 bucket only lowers expires.
	u32 flags_before = a.timer.flags;
	EXPECT_EQ(timer_reduce(&a.timer, j0 + 98), 1);
	EXPECT_EQ(a.timer.expires, j0 + 98);
	EXPECT_EQ(a.timer.flags, flags_before);
	// An earlier bucket requeues.
	EXPECT_EQ(timer_reduce(&a.timer, j0 + 10), 1);
	EXPECT_EQ(a.timer.expires, j0 + 10);
	EXPECT_NE(a.timer.flags >> TIMER_ARRAYSHIFT, flags_before >> TIMER_ARRAYSHIFT);

	// add_timer on a pending timer warns and changes nothing.
	host::printk_clear();
	a.timer.expires = j0 + 500;
	add_timer(&a.timer);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	a.timer.expires = j0 + 10;

	EXPECT_EQ(mod_timer_pending(&a.timer, j0 + 20), 1);
	EXPECT_EQ(timer_delete(&a.timer), 1);
	EXPECT_FALSE(timer_pending(&a.timer));
	EXPECT_EQ(timer_delete(&a.timer), 0);
	EXPECT_EQ(mod_timer_pending(&a.timer, j0 + 20), 0);
	EXPECT_FALSE(timer_pending(&a.timer));

	advance(100);
	EXPECT_EQ(a.fired, 0);
}

TEST_F(TimerTest, FiresOnTheJiffyAfterExpiryInOrder)
{
	static std::vector<int> order;
	struct ordered {
		timer_list timer;
		int id;
	};
	order.clear();
	auto fn = [](timer_list *t) {
		ordered *o = from_timer(o, t, timer);
		order.push_back(o->id);
	};
	ordered ts[4];
	const unsigned long at[4] = {5, 3, 5, 1};
	unsigned long j0 = jiffies;
	for (int i = 0; i < 4; i++) {
		ts[i].id = i;
		timer_setup(&ts[i].timer, fn, 0);
		ts[i].timer.expires = j0 + at[i];
		add_timer(&ts[i].timer);
	}
	for (int step = 1; step <= 6; step++)
		advance(1);
	// Level 0 fires on expires + 1; within a bucket the newest first.
	EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 0}));
}

TEST_F(TimerTest, PastExpiryFiresOnNextRun)
{
	counted_timer a;
	timer_setup(&a.timer, count_fire, 0);
	advance(10);
	mod_timer(&a.timer, jiffies - 5);
	advance(0);
	EXPECT_EQ(a.fired, 1);
}

TEST_F(TimerTest, ShutdownDisarmsForGood)
{
	counted_timer a;
	timer_setup(&a.timer, count_fire, 0);
	mod_timer(&a.timer, jiffies + 3);
	EXPECT_EQ(timer_shutdown_sync(&a.timer), 1);
	EXPECT_EQ(mod_timer(&a.timer, jiffies + 3), 0);
	add_timer_on(&a.timer, 1);
	EXPECT_FALSE(timer_pending(&a.timer));
	advance(10);
	EXPECT_EQ(a.fired, 0);
	// Initialising makes it usable again.
	timer_setup(&a.timer, count_fire, 0);
	EXPECT_EQ(mod_timer(&a.timer, jiffies + 3), 0);
	advance(4);
	EXPECT_EQ(a.fired, 1);
}

// Every early return of the arming paths that has locked the base must
// leave the lock free and interrupts as they were.
TEST_F(TimerTest, EveryReturnUnlocksTheBase)
{
	counted_timer a;
	const struct {
		const char *what;
		void (*prepare)(counted_timer *);
		void (*act)(counted_timer *);
	} cases[] = {
		{"mod_timer on a shut-down timer", [](counted_timer *t) { timer_shutdown(&t->timer); },
		 [](counted_timer *t) { EXPECT_EQ(mod_timer(&t->timer, jiffies + 5), 0); }},
		{"timer_reduce on a shut-down timer", [](counted_timer *t) { timer_shutdown(&t->timer); },
		 [](counted_timer *t) { EXPECT_EQ(timer_reduce(&t->timer, jiffies + 5), 0); }},
		{"add_timer_on of a shut-down timer", [](counted_timer *t) { timer_shutdown(&t->timer); },
		 [](counted_timer *t) { add_timer_on(&t->timer, 2); }},
		{"re-arm within the same bucket", [](counted_timer *t) { mod_timer(&t->timer, jiffies + 1000); },
		 [](counted_timer *t) { EXPECT_EQ(mod_timer(&t->timer, jiffies + 1001), 1); }},
		{"reduce within the same bucket", [](counted_timer *t) { mod_timer(&t->timer, jiffies + 1001); },
		 [](counted_timer *t) { EXPECT_EQ(timer_reduce(&t->timer, jiffies + 1000), 1); }},
		{"mod_timer_pending of an idle timer", [](counted_timer *) {},
		 [](counted_timer *t) { EXPECT_EQ(mod_timer_pending(&t->timer, jiffies + 5), 0); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		timer_setup(&a.timer, count_fire, 0);
		c.prepare(&a);
		c.act(&a);
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			EXPECT_FALSE(raw_spin_is_locked(&get_timer_cpu_base(0, cpu)->lock)) << cpu;
		}
		EXPECT_FALSE(irqs_disabled());
		if (timer_pending(&a.timer))
			timer_delete(&a.timer);
	}
}

TEST_F(TimerTest, AddTimerOnAnotherCpuAndDeferrableBase)
{
	counted_timer a, d;
	timer_setup(&a.timer, count_fire, 0);
	timer_setup(&d.timer, count_fire, TIMER_FLAG_DEFERRABLE);
	a.timer.expires = jiffies + 2;
	d.timer.expires = jiffies + 2;
	add_timer_on(&a.timer, 2);
	add_timer_on(&d.timer, 2);
	EXPECT_EQ(a.timer.flags & TIMER_CPUMASK, 2u);
	EXPECT_EQ(d.timer.flags & (TIMER_CPUMASK | TIMER_FLAG_DEFERRABLE), 2u | TIMER_FLAG_DEFERRABLE);
	advance(5); // CPU 0's softirq does not run CPU 2's wheel
	EXPECT_EQ(a.fired + d.fired, 0);
	std::thread([] {
		host::set_cpu(2);
		timedouble::run_timer_softirq();
	}).join();
	EXPECT_EQ(a.fired, 1);
	EXPECT_EQ(d.fired, 1);
}

TEST_F(TimerTest, InitRejectsUnknownFlags)
{
	timer_list t;
	host::printk_clear();
	timer_setup(&t, count_fire, 0x1 << 24 | TIMER_FLAG_PINNED);
	EXPECT_EQ(t.flags, TIMER_FLAG_PINNED | 0u);
	EXPECT_FALSE(timer_pending(&t));
}

TEST_F(TimerTest, DeleteSyncWaitsForRunningCallback)
{
	static std::atomic<bool> started, finished;
	started = finished = false;
	timer_list t;
	timer_setup(&t, [](timer_list *) {
		started = true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		finished = true;
	}, 0);
	mod_timer(&t, jiffies + 1);
	timedouble::set_jiffies(jiffies + 2);
	std::thread runner([] {
		host::set_cpu(0);
		timedouble::run_timer_softirq();
	});
	while (!started)
		std::this_thread::yield();
	host::set_cpu(1);
	EXPECT_EQ(try_to_del_timer_sync(&t), -1);
	EXPECT_EQ(timer_delete_sync(&t), 0);
	EXPECT_TRUE(finished);
	runner.join();
	host::set_cpu(0);
}

TEST_F(TimerTest, RoundJiffies)
{
	// Skewed by 3 jiffies per CPU; a result not in the future is refused.
	timedouble::set_jiffies(10000);
	const struct {
		unsigned long j;
		int cpu;
		bool up;
		unsigned long want;
	} cases[] = {
		{12200, 0, false, 12000}, {12250, 0, false, 13000}, {12200, 0, true, 13000},
		{12246, 1, false, 11997}, {12247, 1, false, 12997}, {10100, 0, false, 10100},
		{9000, 0, true, 9000},
	};
	for (const auto &c : cases) {
		unsigned long got = c.up ? __round_jiffies_up(c.j, c.cpu) : __round_jiffies(c.j, c.cpu);
		EXPECT_EQ(got, c.want) << c.j << " cpu " << c.cpu;
	}
	EXPECT_EQ(__round_jiffies_relative(2200, 0), 2000u);
	EXPECT_EQ(__round_jiffies_up_relative(2200, 0), 3000u);
}

TEST_F(TimerTest, DeadCpuTimersMoveHere)
{
	counted_timer a[3];
	for (int i = 0; i < 3; i++) {
		timer_setup(&a[i].timer, count_fire, i == 2 ? TIMER_FLAG_DEFERRABLE : 0);
		a[i].timer.expires = jiffies + 10 + 600 * i;
		add_timer_on(&a[i].timer, 3);
	}
	timers_dead_cpu(3);
	for (auto &t : a)
		EXPECT_EQ(t.timer.flags & TIMER_CPUMASK, 0u);
	advance(2000);
	for (auto &t : a)
		EXPECT_EQ(t.fired, 1);
}

enum hrtimer_restart hr_noop(hrtimer *)
{
	return HRTIMER_NORESTART;
}

// What NOHZ idle is told: the next standard-wheel bucket in ns from the
// current jiffy, an earlier low-resolution hrtimer rounded up to a tick,
// and nothing for deferrable timers.
TEST_F(TimerTest, NextTimerInterruptForIdle)
{
	const unsigned long basej = jiffies;
	const u64 basem = 7000000000ULL;
	timer_base *base = base0();

	EXPECT_EQ(get_next_timer_interrupt(basej, basem), (u64)KTIME_MAX);
	EXPECT_TRUE(base->is_idle);
	timer_clear_idle();
	EXPECT_FALSE(base->is_idle);

	counted_timer d, s;
	timer_setup(&d.timer, count_fire, TIMER_FLAG_DEFERRABLE);
	mod_timer(&d.timer, basej + 3);
	EXPECT_EQ(get_next_timer_interrupt(basej, basem), (u64)KTIME_MAX);

	timer_setup(&s.timer, count_fire, 0);
	mod_timer(&s.timer, basej + 10); // level 0: its bucket is jiffy 11
	EXPECT_EQ(get_next_timer_interrupt(basej, basem), basem + 11 * 1000000ULL);
	EXPECT_TRUE(base->is_idle);

	// An hrtimer before that, in monotonic ns, rounded up to a tick.
	fakeclock::mono = (ktime_t)basem;
	fakeclock::seq++;
	hrtimer h;
	hrtimer_init(&h, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	h.function = hr_noop;
	hrtimer_start(&h, (ktime_t)basem + 2500000, HRTIMER_MODE_ABS);
	EXPECT_EQ(get_next_timer_interrupt(basej, basem), basem + 3000000);
	hrtimer_start(&h, (ktime_t)basem - 10, HRTIMER_MODE_ABS);
	EXPECT_EQ(get_next_timer_interrupt(basej, basem), basem);
	hrtimer_cancel(&h);

	// Due already: now, and the CPU is not idle.
	EXPECT_EQ(get_next_timer_interrupt(basej + 11, basem), basem);
	EXPECT_FALSE(base->is_idle);
	timer_delete(&s.timer);
	timer_delete(&d.timer);
}

struct model_timer {
	timer_list timer;
	bool pending = false;
	unsigned long expires = 0, latest = 0;
	int fired = 0;
	unsigned long fired_at = 0;
};

model_timer *model_timers;

void model_fire(timer_list *t)
{
	model_timer *m = from_timer(m, t, timer);
	m->fired++;
	m->fired_at = jiffies;
}

// Random arming, reducing, deleting and time jumps, starting just before
// the 32-bit and the 64-bit wraps of jiffies. The model knows only the
// window in which each timer may fire: strictly after expires and no later
// than one granularity of the level its distance chose.
void run_model(unsigned long start, unsigned seed)
{
	timedouble::boot_timers(4, start);
	constexpr int N = 48;
	model_timer ts[N];
	model_timers = ts;
	for (auto &m : ts)
		timer_setup(&m.timer, model_fire, 0);
	std::mt19937_64 rng(seed);

	auto random_delta = [&]() -> long {
		switch (rng() % 5) {
		case 0: return (long)(rng() % 70) - 5;
		case 1: return (long)(rng() % 600);
		case 2: return (long)(rng() % 40000);
		case 3: return (long)(rng() % 3000000);
		default: return (long)(rng() % 200000000);
		}
	};
	// Distances count from the wheel's clock, the next jiffy it will
	// process: one past jiffies right after a run.
	auto arm = [&](model_timer &m, unsigned long expires) {
		unsigned long clk = get_timer_cpu_base(0, 0)->clk;
		m.expires = expires;
		unsigned long delta = expires - clk;
		m.latest = (long)delta < 0 ? clk : expires + gran(level_of(delta));
		m.pending = true;
	};

	for (int step = 0; step < 30000; step++) {
		model_timer &m = ts[rng() % N];
		int op = (int)(rng() % 10);
		if (op < 4) {
			unsigned long e = jiffies + random_delta();
			int was = m.pending;
			int ret = mod_timer(&m.timer, e);
			ASSERT_EQ(ret, was);
			// A same-bucket re-arm keeps the bucket chosen earlier.
			if (!(was && e == m.expires))
				arm(m, e);
		} else if (op == 4) {
			unsigned long e = jiffies + random_delta();
			int was = m.pending;
			ASSERT_EQ(timer_reduce(&m.timer, e), was ? 1 : 0);
			if (!was || time_before(e, m.expires))
				arm(m, e);
		} else if (op == 5) {
			ASSERT_EQ(timer_delete(&m.timer), m.pending ? 1 : 0);
			m.pending = false;
		} else {
			unsigned long n = op < 8 ? rng() % 3 : op == 8 ? rng() % 5000 : rng() % 50000000;
			timedouble::set_jiffies(jiffies + n);
			for (auto &t : ts)
				t.fired = 0;
			timedouble::run_timer_softirq();
			for (auto &t : ts) {
				if (t.fired) {
					ASSERT_TRUE(t.pending);
					ASSERT_EQ(t.fired, 1);
					ASSERT_TRUE(time_after(jiffies, t.expires)) << "fired early";
					t.pending = false;
				} else if (t.pending) {
					ASSERT_TRUE(time_before(jiffies, t.latest)) << "fired late or lost: expires "
										    << t.expires - start;
				}
			}
		}
		for (auto &t : ts)
			ASSERT_EQ(timer_pending(&t.timer), t.pending);

		// Next expiry: no later than any timer's window closes, and
		// after the earliest expiry among the pending ones.
		timer_base *base = get_timer_cpu_base(0, 0);
		unsigned long next = __next_timer_interrupt(base);
		bool any = false;
		unsigned long min_latest = 0, min_expires = 0;
		for (auto &t : ts) {
			if (!t.pending)
				continue;
			if (!any || time_before(t.latest, min_latest))
				min_latest = t.latest;
			if (!any || time_before(t.expires, min_expires))
				min_expires = t.expires;
			any = true;
		}
		ASSERT_EQ(base->timers_pending, any);
		if (any) {
			ASSERT_TRUE(time_before_eq(next, min_latest))
			    << "step " << step << " next " << next - start << " min_latest " << min_latest - start
			    << " clk " << base->clk - start << " jiffies " << jiffies - start;
			ASSERT_TRUE(time_after(next, min_expires) || time_before_eq(next, base->clk));
		} else {
			ASSERT_EQ(next, base->clk + NEXT_EXPIRY_MAX_DELTA);
		}
	}
	for (auto &t : ts)
		timer_delete(&t.timer);
}

TEST_F(TimerTest, RandomisedAgainstModel)
{
	const struct {
		unsigned long start;
		unsigned seed;
	} runs[] = {{INITIAL_JIFFIES, 1}, {~0UL - 100000, 2}, {0, 3}};
	for (const auto &r : runs) {
		SCOPED_TRACE(r.seed);
		run_model(r.start, r.seed);
		if (HasFatalFailure())
			return;
	}
}

} // namespace
