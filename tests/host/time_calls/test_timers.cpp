// Timer arithmetic without the machine: CPU-clock id encoding and the
// dispatch of clock ids to their tables, the interval bump against a
// division model up to the top of the u64 range, alarm()'s rounding and
// the saturating seconds-to-nanoseconds product of CPU limits.
#include <gtest/gtest.h>

#include "host_support.h"
#include "kernel_names.h"
#include "time_names.h"

#include <orvek/posix-timers.h>

#include <random>

TEST(ClockIds, Encoding)
{
	EXPECT_EQ(PROCESS_CLOCK, -6);
	EXPECT_EQ(THREAD_CLOCK, -2);
	const struct {
		unsigned int pid;
		clockid_t kind;
		bool thread;
	} cases[] = {{0, CPUCLOCK_PROF, false}, {1, CPUCLOCK_VIRT, true}, {4194304, CPUCLOCK_SCHED, false},
		     {12345, CPUCLOCK_SCHED, true}};
	for (const auto &c : cases) {
		clockid_t id = c.thread ? make_thread_cpuclock(c.pid, c.kind) : make_process_cpuclock(c.pid, c.kind);
		EXPECT_LT(id, 0);
		EXPECT_EQ(CPUCLOCK_PID(id), (pid_t)c.pid);
		EXPECT_EQ(CPUCLOCK_WHICH(id), c.kind);
		EXPECT_EQ(CPUCLOCK_PERTHREAD(id), c.thread);
		EXPECT_NE(id & CLOCKFD_MASK, CLOCKFD) << "a CPU clock is never a descriptor clock";
	}
	// A descriptor clock: fd back from the id.
	for (int fd : {0, 3, 1000}) {
		clockid_t id = (clockid_t)((~(unsigned int)fd << 3) | CLOCKFD);
		EXPECT_EQ(id & CLOCKFD_MASK, CLOCKFD);
		EXPECT_EQ(clockid_to_fd(id), fd);
	}
}

TEST(ClockIds, Dispatch)
{
	const struct {
		clockid_t id;
		int want;
	} cases[] = {
		{CLOCK_REALTIME, 0},
		{CLOCK_TAI, 11},
		{CLOCK_SGI_CYCLE, 10}, // an empty slot of the table
		{12, CLOCKID_INVALID},
		{16, CLOCKID_INVALID},
		{0x7fffffff, CLOCKID_INVALID},
		{-6, CLOCKID_CPU},
		{-2, CLOCKID_CPU},
		{-1, CLOCKID_CPU}, // kind 3 with bit 2 set: rejected by the CPU clocks
		{-5, CLOCKID_DYNAMIC}, // descriptor 0
		{(clockid_t)0x80000003, CLOCKID_DYNAMIC},
		{(clockid_t)0x80000000, CLOCKID_CPU},
	};
	for (const auto &c : cases)
		EXPECT_EQ(clockid_decode(c.id), c.want) << c.id;
	for (clockid_t id = 0; id < 12; id++)
		EXPECT_EQ(clockid_decode(id), id);
}

// The model: the first multiple of incr beyond now, counted by division
// in 128 bits.
static void expect_bump_matches_division(u64 expires, u64 incr, u64 now)
{
	s64 overrun = 0;
	u64 got = cpu_timer_bump(expires, incr, now, &overrun);
	if (!incr || expires > now) {
		EXPECT_EQ(got, expires);
		EXPECT_EQ(overrun, 0);
		return;
	}
	unsigned __int128 n = ((unsigned __int128)now - expires) / incr + 1;
	unsigned __int128 want = (unsigned __int128)expires + n * incr;
	ASSERT_EQ(got, (u64)want) << expires << " " << incr << " " << now;
	ASSERT_EQ((unsigned __int128)overrun, n) << expires << " " << incr << " " << now;
	ASSERT_GT(got, now);
}

TEST(BumpCpuTimer, MatchesDivisionModel)
{
	const u64 top = ~0ULL;
	const struct {
		u64 expires, incr, now;
	} cases[] = {
		{100, 0, 500},	     // one-shot: unchanged
		{600, 10, 500},	     // still ahead
		{500, 10, 500},	     // exactly due: one interval
		{100, 10, 129},	     // 2.9 intervals late
		{100, 10, 130},	     // on a multiple
		{1, 1, 1000000},
		{top / 2, top / 4, top / 2 + top / 4},
		{top - (1ULL << 40), 1ULL << 20, top - (1ULL << 21)},
		{1, (1ULL << 63) - 1, (1ULL << 63)},
	};
	for (const auto &c : cases)
		expect_bump_matches_division(c.expires, c.incr, c.now);

	// Random cases near the top of the range whose result still fits
	// (now + incr below 2^64) and whose count fits the s64 overrun.
	std::mt19937_64 rng(42);
	for (int i = 0; i < 20000; i++) {
		int shift = 2 + (int)(rng() % 60);
		u64 incr = (rng() >> shift) | 4;
		u64 now = top - incr - rng() % (1ULL << 40);
		u64 span = rng() % 2 ? rng() % (incr * 3) : rng() >> (rng() % 64);
		u64 expires = span < now ? now - span : 1;
		if ((now - expires) / incr >= (1ULL << 61))
			continue;
		expect_bump_matches_division(expires, incr, now);
		// Exactly on multiples of the interval.
		if (expires <= now - incr * 2 && now - incr * 2 < now)
			expect_bump_matches_division(now - incr * 2, incr, now);
	}
}

TEST(Alarm, RoundsToNearestNeverZero)
{
	const struct {
		time64_t sec;
		long nsec;
		unsigned int want;
	} cases[] = {
		{0, 0, 0},		 // no alarm pending
		{0, 1, 1},		 // pending: never 0
		{0, 400000000, 1},
		{2, 600000000, 3},	 // alarm(5), 2.4 s later
		{0, 400000000 + 0, 1}, // alarm(5), 4.6 s later
		{3, 499999999, 3},
		{3, 500000000, 4},
	};
	for (const auto &c : cases) {
		struct itimerspec64 old = {};
		old.it_value = {c.sec, c.nsec};
		EXPECT_EQ(alarm_seconds_left(&old), c.want) << c.sec << "." << c.nsec;
	}
}

TEST(CpuLimits, SecondsToNanosecondsSaturate)
{
	EXPECT_EQ(secs_to_ns_sat(0), 0ULL);
	EXPECT_EQ(secs_to_ns_sat(1), 1000000000ULL);
	EXPECT_EQ(secs_to_ns_sat(18446744073ULL), 18446744073000000000ULL);
	EXPECT_EQ(secs_to_ns_sat(18446744074ULL), ~0ULL);
	EXPECT_EQ(secs_to_ns_sat(~0UL), ~0ULL);
}
