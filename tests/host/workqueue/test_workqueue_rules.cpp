// The workqueue engine's arithmetic: the max_active limit and its clamp,
// the idle-worker rule that the reaper follows, the hash buckets, the
// colour wrap and the drain progress reports.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../../../kernel/workqueue_rules.h"

namespace {

struct limit_case {
	bool unbound;
	unsigned int possible_cpus;
	int limit;
};

TEST(WorkqueueRules, MaxActiveLimit)
{
	const limit_case cases[] = {
		{false, 1, 512},  {false, 1024, 512}, {true, 1, 512},	{true, 64, 512},
		{true, 128, 512}, {true, 129, 516},   {true, 256, 1024}, {true, 8192, 32768},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wq_max_active_limit(c.unbound, c.possible_cpus), c.limit)
			<< "unbound " << c.unbound << " cpus " << c.possible_cpus;
}

struct clamp_case {
	int requested;
	int limit;
	bool in_range;  // no clamping message
	int result;
};

TEST(WorkqueueRules, MaxActiveClamp)
{
	const clamp_case cases[] = {
		{0, 512, false, 1},	 {-7, 512, false, 1},	  {1, 512, true, 1},	  {256, 512, true, 256},
		{512, 512, true, 512}, {513, 512, false, 512}, {1000, 512, false, 512}, {10000, 512, false, 512},
		{1000, 1024, true, 1000}, {1025, 1024, false, 1024},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(wq_max_active_in_range(c.requested, c.limit), c.in_range) << c.requested << "/" << c.limit;
		EXPECT_EQ(wq_clamp_to_limit(c.requested, c.limit), c.result) << c.requested << "/" << c.limit;
	}
}

struct workers_case {
	int nr_workers;
	int nr_idle;
	bool manager;
	bool too_many;
};

TEST(WorkqueueRules, TooManyWorkers)
{
	const workers_case cases[] = {
		{3, 3, false, true},   // three idle, nothing busy
		{7, 3, false, true},   // busy 4: two idle suffice
		{8, 3, false, false},  // busy 5: three idle are kept
		{2, 2, false, false},  // never below two idle
		{4, 2, true, true},    // the manager counts as idle
		{3, 2, true, true},
		{9, 4, false, true},
		{12, 4, false, true},  // busy 8: three idle suffice
		{13, 4, false, false}, // busy 9: four are kept
		{1, 0, false, false},  {0, 0, false, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wq_too_many_workers(c.nr_workers, c.nr_idle, c.manager), c.too_many)
			<< c.nr_workers << " workers, " << c.nr_idle << " idle, manager " << c.manager;
}

// The idle timer destroys the longest-idle worker while the rule holds;
// what remains is the number of idle workers a pool keeps for its busy
// ones.
int idle_left_after_reaping(int nr_workers, int nr_idle)
{
	while (wq_too_many_workers(nr_workers, nr_idle, false)) {
		nr_workers--;
		nr_idle--;
	}
	return nr_idle;
}

TEST(WorkqueueRules, ReapingKeepsIdleByBusyCount)
{
	struct {
		int busy, idle, kept;
	} cases[] = {
		{0, 3, 2},  {0, 10, 2}, {4, 3, 2},  {4, 8, 2},	 {5, 3, 3},  {5, 9, 3},
		{8, 6, 3},  {9, 6, 4},	{12, 9, 4}, {13, 9, 5}, {5, 2, 2},  {0, 1, 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(idle_left_after_reaping(c.busy + c.idle, c.idle), c.kept)
			<< c.busy << " busy, " << c.idle << " idle";
}

TEST(WorkqueueRules, HashBucketsStayInRangeAndSpread)
{
	std::set<unsigned int> buckets;
	for (unsigned long i = 0; i < 256; i++) {
		unsigned long addr = 0xffff888001400000UL + i * 32;
		unsigned int b = wq_busy_hash_bucket(addr);
		EXPECT_LT(b, 64u);
		buckets.insert(b);
	}
	// Items laid out next to each other must not crowd into a few chains.
	EXPECT_GE(buckets.size(), 48u);
	for (unsigned int h : {0u, 1u, 0xdeadbeefu, 0xffffffffu})
		EXPECT_LT(wq_pool_hash_bucket(h), 64u);
}

TEST(WorkqueueRules, ColourWrapsAfterFifteen)
{
	for (int c = 0; c < 15; c++)
		EXPECT_EQ(wq_next_color(c), c + 1);
	EXPECT_EQ(wq_next_color(15), 0);
}

TEST(WorkqueueRules, DrainReportsAtTenThenEveryHundredUpToAThousand)
{
	std::vector<unsigned int> reported;
	for (unsigned int tries = 1; tries <= 3000; tries++)
		if (wq_drain_report(tries))
			reported.push_back(tries);
	const std::vector<unsigned int> want = {10, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
	EXPECT_EQ(reported, want);
}

} // namespace
