// The scheduler's arithmetic: weighted deltas and slices, the weight
// tables, PELT decay and sums, the load-average fixed point with its
// catch-up, the user/system split and the scheduler-clock clamp.
#include <gtest/gtest.h>

#include <cmath>

#include <orvek/sched/prio.h>

#include "../../../kernel/sched/arith.h"
#include "../../../kernel/sched/features.h"

namespace {

constexpr u64 kLatency8 = 24000000;   // 6 ms scaled for 8 or more CPUs
constexpr u64 kMinGran8 = 3000000;    // 0.75 ms scaled likewise
constexpr unsigned int kNrLatency = 8;

// The slice of one nice-0 entity among n on one queue, as the fair class
// computes it with BASE_SLICE on.
u64 nice0_slice(unsigned int n)
{
	struct load_weight queue = {n * NICE_0_LOAD, 0};
	u64 slice = __calc_delta(__sched_period(n, kLatency8, kMinGran8, kNrLatency), NICE_0_LOAD, &queue);
	return slice < kMinGran8 ? kMinGran8 : slice;
}

TEST(SchedSlice, NiceZeroTasksOnEightCpus)
{
	struct Case {
		unsigned int n;
		u64 slice;
	} cases[] = {
		{2, 11999994},  // 24 ms / 2 through the reciprocal, not 12 ms
		{9, 3000000},   // 27 ms / 9 = 2,999,994, raised to the 3 ms floor
		{8, 3000000},   // 24 ms / 8 falls 3 ns short of the floor
	};
	for (const auto &c : cases)
		EXPECT_EQ(nice0_slice(c.n), c.slice) << c.n << " tasks";
}

TEST(SchedSlice, PeriodStretchesBeyondNrLatency)
{
	EXPECT_EQ(__sched_period(8, kLatency8, kMinGran8, kNrLatency), kLatency8);
	EXPECT_EQ(__sched_period(9, kLatency8, kMinGran8, kNrLatency), 9 * kMinGran8);
}

TEST(CalcDelta, CloseToTheExactRatioForEveryWeightPair)
{
	const u64 deltas[] = {1, 1000, 1000000, 4000000000ULL, 1ULL << 40};
	for (int i = 0; i < 40; i += 3) {
		for (int j = 0; j < 40; j += 7) {
			unsigned long w = scale_load(sched_prio_to_weight[i]);
			unsigned long queue = scale_load(sched_prio_to_weight[j]) * 3;
			for (u64 d : deltas) {
				struct load_weight lw = {queue, 0};
				long double exact = (long double)d * scale_load_down(w) / scale_load_down(queue);
				long double got = (long double)__calc_delta(d, w, &lw);
				// The reciprocal carries about 32 - log2(queue) bits.
				long double tol = exact * scale_load_down(queue) / 2147483648.0L + 2;
				EXPECT_LE(std::fabs((double)(got - exact)), (double)tol)
					<< "nice " << i - 20 << " on " << j - 20 << " delta " << d;
			}
		}
	}
}

TEST(CalcDelta, CachesTheReciprocalAndHandlesExtremes)
{
	struct load_weight lw = {NICE_0_LOAD, 0};
	__calc_delta(1000, NICE_0_LOAD, &lw);
	EXPECT_EQ(lw.inv_weight, 0xffffffffu / 1024);

	struct load_weight empty = {0, 0};
	__calc_delta(1000, NICE_0_LOAD, &empty);
	EXPECT_EQ(empty.inv_weight, 0xffffffffu);

	// A weight with high bits set still gives the ratio (8x here).
	struct load_weight one = {NICE_0_LOAD, 0};
	EXPECT_NEAR((double)__calc_delta(1000000, NICE_0_LOAD * 8, &one), 8000000.0, 8.0);
}

TEST(Weights, TablesMatchAndStepByAQuarter)
{
	EXPECT_EQ(sched_prio_to_weight[20], 1024u);
	EXPECT_EQ(sched_prio_to_wmult[20], 4194304u);
	EXPECT_EQ(sched_prio_to_weight[0], 88761u);
	EXPECT_EQ(sched_prio_to_weight[39], 15u);
	for (int i = 0; i < 40; i++) {
		double inv = 4294967296.0 / sched_prio_to_weight[i];
		EXPECT_LE(std::fabs(inv - sched_prio_to_wmult[i]), 1.0) << i;
		if (i) {
			double step = (double)sched_prio_to_weight[i - 1] / sched_prio_to_weight[i];
			EXPECT_GT(step, 1.15) << i;
			EXPECT_LT(step, 1.35) << i;
		}
	}
	EXPECT_EQ(scale_load_down(0), 0ul);
	EXPECT_EQ(scale_load_down(1), 2ul);
	EXPECT_EQ(scale_load_down(NICE_0_LOAD), 1024ul);
}

TEST(Pelt, DecayTableAndHorizon)
{
	EXPECT_EQ(runnable_avg_yN_inv[0], 4294967295u);
	EXPECT_EQ(runnable_avg_yN_inv[1], 4202935002u);
	EXPECT_EQ(runnable_avg_yN_inv[16], 3037000499u);
	EXPECT_EQ(runnable_avg_yN_inv[31], 2194507416u);
	for (int n = 0; n < 32; n++) {
		double exact = 4294967295.0 * std::pow(2.0, -n / 32.0);
		EXPECT_EQ(runnable_avg_yN_inv[n], (u32)std::floor(exact)) << n;
	}
	EXPECT_EQ(decay_load(1ULL << 20, 32), (1ULL << 19) - 1);
	EXPECT_EQ(decay_load(1ULL << 20, 64), (1ULL << 18) - 1);
	EXPECT_EQ(decay_load(~0ULL, 2015), 1ull);
	EXPECT_EQ(decay_load(~0ULL, 2017), 0ull);

	// LOAD_AVG_MAX is the fixed point of one more period of full load.
	u64 s = 0;
	for (int i = 0; i < 3000; i++)
		s = decay_load(s, 1) + 1024;
	EXPECT_EQ(s, (u64)LOAD_AVG_MAX);
}

constexpr u64 kPeriodNs = 1024 * 1024;

// A nice-0 entity alone on its CPU, updated once per period.
struct PeltTask {
	struct sched_avg sa = {};
	u64 now = 0;
	void step(u64 ns, bool running)
	{
		now += ns;
		if (___update_load_sum(now, &sa, running ? 1 : 0, running ? 1 : 0, running))
			___update_load_avg(&sa, 1024);
	}
};

TEST(Pelt, RunningTaskSaturatesThenHalvesPerHalfLife)
{
	PeltTask t;
	for (int i = 0; i < 2000; i++)
		t.step(kPeriodNs, true);
	EXPECT_EQ(t.sa.util_avg, 1024ul);
	EXPECT_EQ(t.sa.runnable_avg, 1024ul);
	EXPECT_EQ(t.sa.load_avg, 1023ul);

	for (int i = 0; i < 32; i++)
		t.step(kPeriodNs, false);
	EXPECT_EQ(t.sa.util_avg, 512ul);
	EXPECT_EQ(t.sa.runnable_avg, 512ul);
	EXPECT_EQ(t.sa.load_avg, 511ul);

	t.step(2017 * kPeriodNs, false);
	EXPECT_EQ(t.sa.load_sum, 0ull);
	EXPECT_EQ(t.sa.util_sum, 0u);
	EXPECT_EQ(t.sa.util_avg, 0ul);
}

TEST(Pelt, SubUnitUpdatesAndBackwardsClockChangeNothing)
{
	PeltTask t;
	t.step(5 * kPeriodNs + 100, true);
	struct sched_avg before = t.sa;
	EXPECT_EQ(___update_load_sum(before.last_update_time + 1023, &t.sa, 1, 1, 1), 0);
	EXPECT_EQ(t.sa.last_update_time, before.last_update_time);
	EXPECT_EQ(t.sa.util_sum, before.util_sum);

	// A clock that went back resets the stamp and reports no change.
	EXPECT_EQ(___update_load_sum(before.last_update_time - 5000, &t.sa, 1, 1, 1), 0);
	EXPECT_EQ(t.sa.last_update_time, before.last_update_time - 5000);
	EXPECT_EQ(t.sa.load_sum, before.load_sum);
}

TEST(LoadAvg, OnePeriodFixedPoint)
{
	struct Case {
		unsigned long load, exp, active, want;
	} cases[] = {
		{2048, EXP_1, 0, 1884},     // 1.00 decays with no active task
		{0, EXP_1, FIXED_1, 164},   // one task from 0, rounded up
		{FIXED_1, EXP_5, FIXED_1, FIXED_1},
		{4096, EXP_15, 2048, 4085},
	};
	for (const auto &c : cases)
		EXPECT_EQ(calc_load(c.load, c.exp, c.active), c.want) << c.load << " " << c.exp << " " << c.active;
}

TEST(LoadAvg, CatchUpAppliesEveryMissedPeriod)
{
	EXPECT_EQ(fixed_power_int(EXP_1, FSHIFT, 0), FIXED_1);
	EXPECT_EQ(fixed_power_int(EXP_1, FSHIFT, 1), (unsigned long)EXP_1);
	for (unsigned int n = 1; n < 5; n++)
		EXPECT_EQ(calc_load_n(3000, EXP_5, 1024, 1), calc_load(3000, EXP_5, 1024)) << n;

	// Twelve windows opened since the last run, which happens 10 ticks
	// after the twelfth: one period in the normal step, 11 in the catch-up.
	const unsigned long start = 0xfffb6c20UL + 100;
	unsigned long next_window = start;
	unsigned long now = start + 11 * LOAD_FREQ + 10;
	next_window += LOAD_FREQ;  // after the normal step
	EXPECT_EQ(calc_load_missed_periods(now, next_window), 11u);
	// Exactly at the next window's processing point a catch-up of one.
	EXPECT_EQ(calc_load_missed_periods(next_window + 10, next_window), 1u);

	// The catch-up decays like the periods one by one, within rounding.
	unsigned long step = 2048 * 3, jump = 2048 * 3;
	for (int i = 0; i < 11; i++)
		step = calc_load(step, EXP_1, 0);
	jump = calc_load_n(jump, EXP_1, 0, 11);
	EXPECT_NEAR((double)jump, (double)step, 8.0);
}

TEST(Cputime, SplitFollowsSamplesAndNeverDecreases)
{
	u64 ps = 0, pu = 0;
	cputime_adjust_values(1000, 0, 7, &ps, &pu);
	EXPECT_EQ(pu, 1000u);
	EXPECT_EQ(ps, 0u);

	ps = pu = 0;
	cputime_adjust_values(1000, 7, 0, &ps, &pu);
	EXPECT_EQ(ps, 1000u);
	EXPECT_EQ(pu, 0u);

	// Samples that swing between user and system: the reported values
	// never go back and always add up to the run time.
	ps = pu = 0;
	u64 rtime = 0, st = 0, ut = 0;
	for (int i = 1; i <= 200; i++) {
		rtime += 1000003ULL * (u64)(i % 7 + 1);
		if (i % 3)
			st += 1000000;
		else
			ut += 4000000;
		u64 old_s = ps, old_u = pu;
		cputime_adjust_values(rtime, st, ut, &ps, &pu);
		EXPECT_GE(ps, old_s) << i;
		EXPECT_GE(pu, old_u) << i;
		EXPECT_EQ(ps + pu, rtime) << i;
	}

	// A run time below what was reported leaves the report unchanged.
	u64 s0 = ps, u0 = pu;
	cputime_adjust_values(rtime - 1, st, ut, &ps, &pu);
	EXPECT_EQ(ps, s0);
	EXPECT_EQ(pu, u0);

	// Large values use the full 128-bit product.
	ps = pu = 0;
	cputime_adjust_values(1ULL << 62, 3ULL << 40, 1ULL << 40, &ps, &pu);
	EXPECT_EQ(ps, 3ULL << 60);
}

TEST(SchedClock, ClampKeepsTheClockMonotonicAndWithinATick)
{
	const u64 gtod = 5000000000ULL, raw = 7000;
	struct Case {
		const char *what;
		u64 now_raw, old, want;
	} cases[] = {
		{"progress since the stamp", raw + 300000, gtod, gtod + 300000},
		{"5 ms raw progress is held to one tick", raw + 5000000, gtod, gtod + 1000000},
		{"raw clock went back", raw - 100, gtod + 2000, gtod + 2000},
		{"never below the stamp", raw - 100, gtod - 50, gtod},
		{"already past the tick stays", raw + 10, gtod + 3000000, gtod + 3000000},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sched_clock_clamp(c.now_raw, raw, gtod, c.old), c.want) << c.what;
}

TEST(Features, DefaultWordAndNames)
{
	EXPECT_EQ(SCHED_FEAT_DEFAULTS, 0x077E163Bu);
	EXPECT_EQ(SCHED_FEAT_DEFAULTS, 125703739u);
	EXPECT_EQ(SCHED_FEAT_DEFAULTS & ~(1u << __SCHED_FEAT_TTWU_QUEUE), 125702715u);
	EXPECT_EQ(__SCHED_FEAT_NR, 27);
	EXPECT_STREQ(sched_feat_names_init[10], "TTWU_QUEUE");
	EXPECT_STREQ(sched_feat_names_init[26], "BASE_SLICE");
}

} // namespace
