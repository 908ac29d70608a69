// The timekeeper and the NTP model driven by a hand-advanced tick counter
// (the "jiffies" clock source: one cycle per millisecond): accumulation
// over long gaps, leap seconds, adjtimex validation and its NTP effects,
// and the range check of an injected offset.
#include <gtest/gtest.h>

#include <climits>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clocksource.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/jiffies.h>
#include <orvek/timekeeping.h>
#include <orvek/timex.h>

#include "../../../kernel/time/timekeeping_internal.h"

namespace {

int clock_was_set_calls, delayed_calls;

} // namespace

extern "C" void clock_was_set(unsigned int)
{
	clock_was_set_calls++;
}

extern "C" void clock_was_set_delayed(void)
{
	delayed_calls++;
}

namespace {
struct timespec64 persistent_wall;
u64 sched_clock_now;
} // namespace

extern "C" void read_persistent_clock64(struct timespec64 *ts)
{
	*ts = persistent_wall;
}

extern "C" u64 sched_clock(void)
{
	return sched_clock_now;
}

// One CPU here: stopping the others is running the function.
extern "C" int stop_machine(int (*fn)(void *), void *data, const struct cpumask *)
{
	return fn(data);
}

extern "C" void tick_clock_notify(void)
{
}

extern "C" bool tick_oneshot_mode_active(void)
{
	return false;
}

namespace {

class Timekeeping : public ::testing::Test {
protected:
	void SetUp() override
	{
		timedouble::set_jiffies(5000);
		timekeeping_init();
		// Back to an unsynchronised NTP state with the default constant.
		adj(TXM_STATUS, [](__kernel_timex &t) { t.status = STA_PLL; });
		adj(TXM_STATUS | TXM_TIMECONST | TXM_NANO, [](__kernel_timex &t) {
			t.status = STA_UNSYNC;
			t.constant = 2;
		});
		adj(TXM_MICRO | TXM_FREQUENCY | TXM_TICK, [](__kernel_timex &t) {
			t.freq = 0;
			t.tick = 10000;
		});
		clock_was_set_calls = delayed_calls = 0;
	}
	template <typename F> int adj(unsigned int modes, F fill, __kernel_timex *out = nullptr)
	{
		__kernel_timex t{};
		t.modes = modes;
		fill(t);
		int r = do_adjtimex(&t);
		if (out)
			*out = t;
		return r;
	}
	__kernel_timex read()
	{
		__kernel_timex t{};
		do_adjtimex(&t);
		return t;
	}
	// Advances the counter by ms and runs the tick's accumulation once.
	void run_ms(unsigned long ms)
	{
		timedouble::set_jiffies(jiffies + ms);
		update_wall_time();
	}
	void run_seconds(unsigned long s)
	{
		for (unsigned long i = 0; i < s; i++)
			run_ms(1000);
	}
};

TEST_F(Timekeeping, ReadersFollowTheCounter)
{
	EXPECT_EQ(ktime_get(), 0);
	timedouble::set_jiffies(jiffies + 3);
	// Readers see counter time before the tick accumulates it.
	EXPECT_EQ(ktime_get(), 3000000);
	EXPECT_EQ(ktime_get_raw(), 3000000);
	update_wall_time();
	EXPECT_EQ(ktime_get(), 3000000);
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, 3000000);
	// A counter behind cycle_last counts as no time, not a wrap.
	timedouble::set_jiffies(jiffies - 2);
	EXPECT_EQ(ktime_get(), 3000000);
	timedouble::set_jiffies(jiffies + 2);
}

// Boot: wall time from the persistent clock, monotonic time counting from
// what the scheduler clock says has passed since boot.
TEST_F(Timekeeping, InitFromPersistentClock)
{
	const struct {
		const char *what;
		time64_t wall;
		long wall_ns;
		u64 since_boot;
		time64_t want_real;
		ktime_t want_mono;
		bool warns;
	} cases[] = {
		{"a clock and 5 s since boot", 1700000000, 250, 5000000000ULL, 1700000000, 5000000000LL, false},
		{"no clock", 0, 0, 5000000000ULL, 0, 0, false},
		{"beyond the settable range", 8277292036LL, 0, 0, 0, 0, true},
		{"invalid ns", 100, 1000000000, 0, 0, 0, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		persistent_wall = {c.wall, c.wall_ns};
		sched_clock_now = c.since_boot;
		host::printk_clear();
		timekeeping_init();
		EXPECT_EQ(ktime_get_real_seconds(), c.want_real);
		EXPECT_EQ(ktime_get(), c.want_mono);
		EXPECT_EQ(host::printk_log().find("Persistent clock returned invalid value") != std::string::npos, c.warns);
	}
	persistent_wall = {0, 0};
	sched_clock_now = 0;
}

u64 fast_counter;

u64 read_fast(struct clocksource *)
{
	return fast_counter;
}

// Switching from the tick counter to a 1 GHz counter with a larger shift
// loses and gains no time, and the change is counted.
TEST_F(Timekeeping, ClockSourceSwitchKeepsTime)
{
	static struct clocksource fast = {};
	fast.read = read_fast;
	fast.mask = CLOCKSOURCE_MASK(64);
	fast.name = "fast";
	fast.mult = 1U << 24; // one ns per cycle
	fast.shift = 24;

	run_ms(1234);
	timedouble::set_jiffies(jiffies + 7); // not yet accumulated
	u8 changes = timekeeper_published()->cs_was_changed_seq;
	ktime_t before = ktime_get(), real_before = ktime_get_real();
	fast_counter = 5000000000ULL;
	EXPECT_EQ(timekeeping_notify(&fast), 0);
	EXPECT_EQ(ktime_get(), before);
	EXPECT_EQ(ktime_get_real(), real_before);
	EXPECT_EQ((u8)(timekeeper_published()->cs_was_changed_seq - changes), 1);
	fast_counter += 3000000000ULL;
	EXPECT_EQ(ktime_get(), before + 3000000000LL);
	update_wall_time();
	EXPECT_EQ(ktime_get(), before + 3000000000LL);
	EXPECT_EQ(timekeeping_notify(&fast), 0); // already in use
	EXPECT_EQ(timekeeper_published()->tkr_mono.clock, &fast);
	// Back to the tick counter for the other cases.
	ASSERT_EQ(timekeeping_notify(clocksource_default_clock()), 0);
}

// The legacy timer's real rate gives "refined-jiffies"; the registry only
// queues it before late boot, so the tick counter stays in use.
TEST_F(Timekeeping, RefinedJiffiesRegisters)
{
	EXPECT_EQ(register_refined_jiffies(1193182), 0);
	EXPECT_EQ(timekeeper_published()->tkr_mono.clock, clocksource_default_clock());
}

TEST_F(Timekeeping, LongGapAccumulatesInOneAdvance)
{
	run_ms(10000);
	EXPECT_EQ(ktime_get(), 10 * NSEC_PER_SEC);
	EXPECT_EQ(ktime_get_raw(), 10 * NSEC_PER_SEC);
	EXPECT_EQ(ktime_get_real_seconds(), 10);
	EXPECT_EQ(timekeeper_published()->raw_sec, 10u);
	run_ms(123456789);
	EXPECT_EQ(ktime_get(), (10000 + 123456789LL) * NSEC_PER_MSEC);
	EXPECT_EQ(ktime_get_raw(), (10000 + 123456789LL) * NSEC_PER_MSEC);
}

TEST_F(Timekeeping, LeapSecondInsertedAtMidnight)
{
	struct timespec64 to_evening = {86390, 0};
	ASSERT_EQ(timekeeping_inject_offset(&to_evening), 0);
	EXPECT_EQ(clock_was_set_calls, 1);
	EXPECT_EQ(adj(TXM_STATUS | TXM_MAXERROR, [](__kernel_timex &t) {
			  t.status = STA_INS;
			  t.maxerror = 0;
		  }),
		  TIME_OK);
	run_seconds(1); // TIME_INS from the next second overflow
	EXPECT_EQ(read().status & STA_INS, STA_INS);

	ktime_t tai_before = ktime_get_clocktai() - ktime_get_real();
	// Just past midnight in monotonic terms, before the tick applies the
	// leap: timers already see real time one second earlier.
	run_ms(8000);
	timedouble::set_jiffies(jiffies + 1001);
	unsigned int seq = 0;
	ktime_t offs_real = 0, offs_boot = 0, offs_tai = 0;
	ktime_get_update_offsets_now(&seq, &offs_real, &offs_boot, &offs_tai);
	EXPECT_EQ(offs_real, timekeeper_published()->offs_real - NSEC_PER_SEC);

	update_wall_time();
	EXPECT_EQ(delayed_calls, 1);
	// 86390 + 10 seconds elapsed, one of them repeated.
	EXPECT_EQ(ktime_get_real_seconds(), 86399);
	EXPECT_EQ(ktime_get_clocktai() - ktime_get_real(), tai_before + NSEC_PER_SEC);
	EXPECT_EQ(timekeeper_published()->wall_to_monotonic.tv_sec, -86390 + 1);
	run_seconds(3);
	EXPECT_EQ(delayed_calls, 1); // exactly once
	EXPECT_EQ(read().status & STA_INS, STA_INS);
	__kernel_timex t{};
	EXPECT_EQ(do_adjtimex(&t), TIME_WAIT);
}

TEST_F(Timekeeping, InjectOffsetRange)
{
	run_ms(5000);
	const struct {
		const char *what;
		time64_t sec;
		long nsec;
		int want;
	} cases[] = {
		{"near the 64-bit limit", LLONG_MAX - 1, 0, -EINVAL},
		{"at the 64-bit limit with ns", LLONG_MAX, 999999999, -EINVAL},
		{"most negative", LLONG_MIN, 0, -EINVAL},
		{"past the settable range", 8277292035LL, 0, -EINVAL},
		{"ns out of range", 1, 1000000000, -EINVAL},
		{"negative ns", 1, -1, -EINVAL},
		{"before boot", -6, 0, -EINVAL},
		{"a plain step", 100, 500, 0},
		{"back again", -100, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct timespec64 before, after;
		ktime_get_real_ts64(&before);
		struct timespec64 ts = {c.sec, c.nsec};
		EXPECT_EQ(timekeeping_inject_offset(&ts), c.want);
		ktime_get_real_ts64(&after);
		if (c.want) {
			EXPECT_EQ(after.tv_sec, before.tv_sec);
		} else {
			EXPECT_EQ(after.tv_sec, before.tv_sec + c.sec - (after.tv_nsec < before.tv_nsec ? 1 : 0));
		}
		EXPECT_EQ(ktime_get(), 5000 * NSEC_PER_MSEC); // monotonic time never jumps
	}
}

TEST_F(Timekeeping, AdjtimexValidation)
{
	const struct {
		const char *what;
		unsigned int modes;
		s64 tick, freq, sec, usec;
		int want;
	} cases[] = {
		{"tick too small", TXM_TICK, 8999, 0, 0, 0, -EINVAL},
		{"tick lowest", TXM_TICK, 9000, 0, 0, 0, TIME_ERROR},
		{"tick highest", TXM_TICK, 11000, 0, 0, 0, TIME_ERROR},
		{"tick too large", TXM_TICK, 11001, 0, 0, 0, -EINVAL},
		{"old adjtime without single-shot", TXM_ADJTIME, 10000, 0, 0, 0, -EINVAL},
		{"set-offset µs out of range", TXM_SETOFFSET, 10000, 0, 1, 1000000, -EINVAL},
		{"set-offset negative µs", TXM_SETOFFSET, 10000, 0, 1, -1, -EINVAL},
		{"set-offset ns in range", TXM_SETOFFSET | TXM_NANO, 10000, 0, 1, 999999999, TIME_ERROR},
		{"set-offset ns out of range", TXM_SETOFFSET | TXM_NANO, 10000, 0, 1, 1000000000, -EINVAL},
		{"set-offset overflowing seconds", TXM_SETOFFSET, 10000, 0, LLONG_MAX, 0, -EINVAL},
		{"largest frequency", TXM_FREQUENCY, 10000, 140737488355LL, 0, 0, TIME_ERROR},
		{"frequency that would overflow", TXM_FREQUENCY, 10000, 140737488356LL, 0, 0, -EINVAL},
		{"most negative frequency", TXM_FREQUENCY, 10000, -140737488356LL, 0, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		__kernel_timex t{};
		t.modes = c.modes;
		t.tick = c.tick;
		t.freq = c.freq;
		t.time.tv_sec = c.sec;
		t.time.tv_usec = c.usec;
		EXPECT_EQ(do_adjtimex(&t), c.want);
	}
}

TEST_F(Timekeeping, NtpFrequencyConstantAndStatus)
{
	__kernel_timex t;
	adj(TXM_FREQUENCY, [](__kernel_timex &x) { x.freq = 600LL << 16; }, &t);
	EXPECT_EQ(t.freq, 32768000); // clamped to 500 ppm

	const struct {
		unsigned int modes;
		s64 constant, want;
	} consts[] = {{TXM_TIMECONST, 3, 7}, {TXM_TIMECONST, 8, 10}, {TXM_TIMECONST, -4, 4},
		      {TXM_TIMECONST | TXM_NANO, 3, 3}, {TXM_TIMECONST | TXM_MICRO, 0, 4}};
	for (const auto &c : consts) {
		adj(c.modes, [&](__kernel_timex &x) { x.constant = c.constant; }, &t);
		EXPECT_EQ(t.constant, c.want) << c.constant;
	}

	adj(TXM_STATUS | TXM_NANO, [](__kernel_timex &x) { x.status = STA_PLL | STA_INS; }, &t);
	EXPECT_EQ(t.status, STA_PLL | STA_INS | STA_NANO);
	run_seconds(1);
	// Clearing the PLL resets the leap state and every read-only bit.
	int r = adj(TXM_STATUS, [](__kernel_timex &x) { x.status = STA_FLL | 0x10000; }, &t);
	EXPECT_EQ(t.status, STA_FLL | 0x10000);
	EXPECT_EQ(r, TIME_OK);
}

TEST_F(Timekeeping, AdjtimeSlewsHalfAMillisecondPerSecond)
{
	__kernel_timex t;
	adj(TXM_SINGLESHOT, [](__kernel_timex &x) { x.offset = 1000000; }, &t);
	EXPECT_EQ(t.offset, 0);
	run_seconds(1);
	adj(TXM_SINGLESHOT_READONLY, [](__kernel_timex &) {}, &t);
	EXPECT_EQ(t.offset, 1000000 - 500);
	run_seconds(5);
	run_seconds(1900);
	run_seconds(93);
	adj(TXM_SINGLESHOT_READONLY, [](__kernel_timex &) {}, &t);
	EXPECT_EQ(t.offset, 500);
	run_seconds(1);
	adj(TXM_SINGLESHOT_READONLY, [](__kernel_timex &) {}, &t);
	EXPECT_EQ(t.offset, 0);
	// The slew made the clock run ahead of raw time by the full second.
	EXPECT_NEAR((double)(ktime_get() - ktime_get_raw()), 1e9, 2e6);
}

TEST_F(Timekeeping, PllOrFllByUpdateInterval)
{
	__kernel_timex t;
	adj(TXM_STATUS | TXM_NANO, [](__kernel_timex &x) { x.status = STA_PLL | STA_FLL; });
	adj(TXM_OFFSET, [](__kernel_timex &x) { x.offset = 1000000; }, &t);
	run_ms(100000);
	adj(TXM_OFFSET, [](__kernel_timex &x) { x.offset = 1000000; }, &t);
	EXPECT_EQ(t.status & STA_MODE, 0); // 100 s: too short for the FLL
	s64 freq_pll = t.freq;
	EXPECT_GT(freq_pll, 0);
	run_ms(3000000);
	adj(TXM_OFFSET, [](__kernel_timex &x) { x.offset = 1000000; }, &t);
	EXPECT_EQ(t.status & STA_MODE, STA_MODE);
	EXPECT_GT(t.freq, freq_pll);
}

} // namespace
