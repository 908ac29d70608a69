// The deadline class's arithmetic and parameter rules.
#include <gtest/gtest.h>

#include "../../../kernel/sched/deadline_rules.h"

extern "C" {
unsigned int sysctl_sched_dl_period_max = 1 << 22;
unsigned int sysctl_sched_dl_period_min = 100;
}

namespace {

constexpr u64 MS = 1000000ULL;
constexpr u64 US = 1000ULL;

TEST(DeadlineRules, Ratios)
{
	EXPECT_EQ(to_ratio(100 * MS, 10 * MS), 104857u);  // dl_bw of 10 ms per 100 ms
	EXPECT_EQ(to_ratio(30 * MS, 10 * MS), 349525u);	  // dl_density of 10 ms per 30 ms
	EXPECT_EQ(to_ratio(1000 * MS, 950 * MS), 996147u);
	EXPECT_EQ(to_ratio(0, 10 * MS), 0u);
	EXPECT_EQ(to_ratio(100 * MS, RUNTIME_INF), BW_UNIT);
}

TEST(DeadlineRules, CheckParam)
{
	const struct {
		const char *name;
		u64 runtime, deadline, period, flags;
		bool ok;
	} cases[] = {
		{"10/30/100 ms", 10 * MS, 30 * MS, 100 * MS, 0, true},
		{"implicit period", 10 * MS, 30 * MS, 0, 0, true},
		{"runtime 1023 ns", 1023, 30 * MS, 100 * MS, 0, false},
		{"runtime 1024 ns", 1024, 30 * MS, 100 * MS, 0, true},
		{"deadline 0", 10 * MS, 0, 100 * MS, 0, false},
		{"period below deadline", 10 * MS, 30 * MS, 20 * MS, 0, false},
		{"deadline below runtime", 10 * MS, 5 * MS, 100 * MS, 0, false},
		{"period 50 us below minimum", 10 * US, 50 * US, 50 * US, 0, false},
		{"period 100 us at minimum", 10 * US, 100 * US, 100 * US, 0, true},
		{"period 5 s above maximum", 10 * MS, 30 * MS, 5000 * MS, 0, false},
		{"deadline top bit", 10 * MS, 1ULL << 63, 0, 0, false},
		{"period top bit", 10 * MS, 30 * MS, 1ULL << 63, 0, false},
		{"governor flag skips the checks", 0, 0, 0, SCHED_FLAG_SUGOV, true},
	};
	for (auto &c : cases) {
		struct sched_attr attr = {};
		attr.sched_policy = SCHED_DEADLINE;
		attr.sched_runtime = c.runtime;
		attr.sched_deadline = c.deadline;
		attr.sched_period = c.period;
		attr.sched_flags = c.flags;
		EXPECT_EQ(__checkparam_dl(&attr), c.ok) << c.name;
	}
}

TEST(DeadlineRules, WakeUpOverflow)
{
	// 10 ms per 100 ms: 2 ms left with 50 ms to the deadline fits; 8 ms
	// left with 50 ms to go would run above the reserved bandwidth.
	const u64 t = 1000 * MS;
	EXPECT_FALSE(dl_overflow_rule(t + 50 * MS, (s64)(2 * MS), t, 10 * MS, 100 * MS));
	EXPECT_TRUE(dl_overflow_rule(t + 50 * MS, (s64)(8 * MS), t, 10 * MS, 100 * MS));
	// Deadlines that wrapped around compare the same way.
	const u64 w = ~0ULL - 10 * MS;
	EXPECT_FALSE(dl_overflow_rule(w + 50 * MS, (s64)(2 * MS), w, 10 * MS, 100 * MS));
	EXPECT_TRUE(dl_overflow_rule(w + 50 * MS, (s64)(8 * MS), w, 10 * MS, 100 * MS));
}

TEST(DeadlineRules, GrubReclaim)
{
	// The only reclaiming task (10 ms per 100 ms) of a one-CPU domain with
	// the default 95 % limit runs about 0.15 units of runtime per unit.
	const u64 dl_bw = to_ratio(100 * MS, 10 * MS);
	const u64 bw_ratio = to_ratio(950 * MS, 1000 * MS) >> (BW_SHIFT - RATIO_SHIFT);
	const u64 extra_bw = to_ratio(1000 * MS, 950 * MS) - dl_bw;
	EXPECT_EQ(grub_reclaim_rule(1 * MS, dl_bw, dl_bw, extra_bw, dl_bw, bw_ratio), 149999u);
	// With no bandwidth left to reclaim, runtime is consumed at the
	// task's own rate bounded by bw_ratio.
	EXPECT_EQ(grub_reclaim_rule(1 * MS, BW_UNIT, dl_bw, 0, dl_bw, 1 << RATIO_SHIFT), 99999u);
}

} // namespace
