// The wake-up CPU selection's arithmetic: the wide-wake test, the weighted
// affine comparison, the fit test, the slow path's group choice and the
// idle-scan budget.
#include <gtest/gtest.h>

#include "../../../kernel/sched/select_rules.h"

namespace {

TEST(SelectRules, WakeWide)
{
	const struct {
		unsigned int waker, wakee, llc;
		bool wide;
	} cases[] = {
		{0, 0, 4, false},     // a fresh pair stays together
		{100, 3, 4, false},   // the wakee changes partners less than the cache size
		{100, 4, 4, true},    // both flip enough: one-to-many
		{15, 4, 4, false},    // master below slave times cache size
		{16, 4, 4, true},
		{4, 16, 4, true},     // the order of the pair does not matter
		{1000, 1000, 1, true},
		{0x80000000u, 0x80000000u, 4, false},  // slave x factor taken without wrapping
	};
	for (auto &c : cases)
		EXPECT_EQ(wake_wide_rule(c.waker, c.wakee, c.llc), c.wide) << c.waker << " " << c.wakee;
}

struct wake_affine_loads loads(unsigned long this_load, unsigned long prev_load, unsigned long task,
			       unsigned long cur, bool sync)
{
	struct wake_affine_loads w = {};
	w.this_load = this_load;
	w.prev_load = prev_load;
	w.task_load = task;
	w.current_load = cur;
	w.this_capacity = w.prev_capacity = 1024;
	w.imbalance_pct = 117;
	w.sync = sync;
	return w;
}

TEST(SelectRules, WakeAffineWeight)
{
	const struct {
		const char *name;
		struct wake_affine_loads w;
		bool pull;
	} cases[] = {
		{"a waker CPU heavier beyond the bias keeps the previous CPU", loads(1024, 1024 + 100, 100, 0, false), false},
		{"an idle waker CPU pulls", loads(0, 1024 + 100, 100, 0, false), true},
		// The previous CPU's load counts 8 % heavier (half the 17 % margin).
		{"equal loads: the waker CPU wins by the bias", loads(1000, 1100 + 100, 100, 0, false), true},
		{"a heavier waker CPU within the bias wins", loads(1040, 1100 + 100, 100, 0, false), true},
		{"a heavier waker CPU beyond the bias loses", loads(1100, 1100 + 100, 100, 0, false), false},
		{"sync: the waker's load is discounted", loads(1024, 1024 + 100, 100, 900, true), true},
		{"sync: a waker heavier than its CPU pulls at once", loads(500, 0, 100, 600, true), true},
		{"the wakee alone on an otherwise idle previous CPU", loads(100, 100, 100, 0, false), false},
	};
	for (auto &c : cases)
		EXPECT_EQ(wake_affine_weight_rule(&c.w), c.pull) << c.name;

	// A smaller previous CPU weighs its load up.
	struct wake_affine_loads w = loads(1024, 1024 + 100, 100, 0, false);
	w.this_capacity = 1024;
	w.prev_capacity = 512;
	EXPECT_TRUE(wake_affine_weight_rule(&w));
	// Sync adds one to the previous side: equal effective loads pull.
	w = loads(100, 100 + 100, 100, 100, true);
	w.imbalance_pct = 100;
	EXPECT_TRUE(wake_affine_weight_rule(&w));
}

TEST(SelectRules, UtilFitsCapacity)
{
	EXPECT_TRUE(util_fits_capacity(0, 1024));
	EXPECT_TRUE(util_fits_capacity(818, 1024));
	EXPECT_FALSE(util_fits_capacity(820, 1024));  // 820 x 1280 = 1024 x 1025
	EXPECT_FALSE(util_fits_capacity(819, 1023));
	EXPECT_FALSE(util_fits_capacity(1, 0));
}

struct sg_wakeup_stats stats(enum group_type type, unsigned long avg, unsigned int idle, unsigned long util)
{
	struct sg_wakeup_stats s = {};
	s.group_type = type;
	s.avg_load = avg;
	s.idle_cpus = idle;
	s.group_util = util;
	return s;
}

TEST(SelectRules, IdlestGroupChoice)
{
	const struct {
		const char *name;
		struct sg_wakeup_stats cand, idlest;
		bool better;
	} better[] = {
		{"lower type wins", stats(group_has_spare, 0, 0, 900), stats(group_fully_busy, 10, 0, 0), true},
		{"higher type loses", stats(group_overloaded, 0, 0, 0), stats(group_fully_busy, 900, 0, 0), false},
		{"busy: smaller average load", stats(group_fully_busy, 500, 0, 0), stats(group_fully_busy, 600, 0, 0), true},
		{"busy: equal load keeps the first", stats(group_fully_busy, 600, 0, 0), stats(group_fully_busy, 600, 0, 0), false},
		{"spare: more idle CPUs", stats(group_has_spare, 0, 3, 900), stats(group_has_spare, 0, 2, 0), true},
		{"spare: as many idle, less used", stats(group_has_spare, 0, 2, 100), stats(group_has_spare, 0, 2, 200), true},
		{"imbalanced never replaces", stats(group_imbalanced, 0, 4, 0), stats(group_imbalanced, 9, 0, 0), false},
	};
	for (auto &c : better)
		EXPECT_EQ(idlest_group_better(&c.cand, &c.idlest), c.better) << c.name;

	const struct {
		const char *name;
		struct sg_wakeup_stats local, idlest;
		bool numa, go;
	} wins[] = {
		{"local type lower: stay", stats(group_has_spare, 0, 0, 0), stats(group_fully_busy, 0, 0, 0), false, false},
		{"local type higher: go", stats(group_overloaded, 0, 0, 0), stats(group_has_spare, 0, 1, 0), false, true},
		{"spare: more idle CPUs there", stats(group_has_spare, 0, 1, 0), stats(group_has_spare, 0, 2, 0), false, true},
		{"spare: as many idle: stay", stats(group_has_spare, 0, 2, 0), stats(group_has_spare, 0, 2, 0), false, false},
		// 1024 x 17 / 100 = 174: the idlest group must be lighter by more.
		{"busy: clearly lighter: go", stats(group_fully_busy, 1400, 0, 0), stats(group_fully_busy, 1000, 0, 0), false, true},
		{"busy: lighter by the margin only: stay", stats(group_fully_busy, 1100, 0, 0), stats(group_fully_busy, 1000, 0, 0), false, false},
		{"busy: heavier by less than the margin: stay", stats(group_fully_busy, 1000, 0, 0), stats(group_fully_busy, 1100, 0, 0), false, false},
		{"busy, NUMA: needs the margin", stats(group_fully_busy, 1150, 0, 0), stats(group_fully_busy, 1000, 0, 0), true, false},
		{"busy, NUMA: beyond the margin: go", stats(group_fully_busy, 1200, 0, 0), stats(group_fully_busy, 1000, 0, 0), true, true},
	};
	for (auto &c : wins)
		EXPECT_EQ(idlest_group_wins(&c.local, &c.idlest, 117, c.numa), c.go) << c.name;
}

TEST(SelectRules, IdleScanBudget)
{
	const struct {
		unsigned long sum_util;
		unsigned int weight;
		int nr;
	} cases[] = {
		{0, 4, 4},	      // an idle cache scans all of it
		{1024, 4, 3},	      // one CPU busy of four
		{1024, 2, 1},	      // one CPU busy of two
		{4 * 875, 4, 0},      // about 85 % busy: no scan at all
		{4 * 1024, 4, 0},     // fully busy: the squared term is capped
		{8 * 300, 8, 7},
	};
	for (auto &c : cases)
		EXPECT_EQ(idle_scan_budget(c.sum_util, c.weight, 117), c.nr) << c.sum_util << "/" << c.weight;
}

} // namespace
