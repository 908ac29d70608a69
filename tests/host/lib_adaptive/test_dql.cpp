// Dynamic queue limits: starvation, slack and its hold time, the clamp.
#include <gtest/gtest.h>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/dynamic_queue_limits.h>
#include <orvek/jiffies.h>

namespace {

class DqlTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		jiffies = INITIAL_JIFFIES;
		dql_init(&dql, HZ);
	}
	struct dql dql;
};

TEST_F(DqlTest, FreshQueueLearnsFromStarvation)
{
	EXPECT_EQ(dql.limit, 0u);
	EXPECT_EQ(dql.max_limit, 0x70000000u);
	EXPECT_EQ(dql.lowest_slack, 4294967295u);
	EXPECT_EQ(dql.slack_start_time, INITIAL_JIFFIES);
	dql_queued(&dql, 1500);
	EXPECT_EQ(dql_avail(&dql), -1500);
	dql_completed(&dql, 1500);
	EXPECT_EQ(dql.limit, 1500u);
	EXPECT_EQ(dql.adj_limit, 3000u);
	EXPECT_EQ(dql.prev_ovlimit, 0u) << "the limit changed";
	EXPECT_EQ(dql_avail(&dql), 1500);
}

TEST_F(DqlTest, UnchangedLimitKeepsTheOverLimitAmount)
{
	dql.limit = 1000;
	dql.adj_limit = 1000;
	// 3000 queued against a limit of 1000; 500 complete: busy, no change.
	dql_queued(&dql, 3000);
	dql_completed(&dql, 500);
	EXPECT_EQ(dql.limit, 1000u);
	EXPECT_EQ(dql.prev_ovlimit, 2000u);
	EXPECT_EQ(dql.prev_num_queued, 3000u);
	EXPECT_EQ(dql.prev_last_obj_cnt, 3000u);
	EXPECT_EQ(dql.adj_limit, 1500u);

	// Everything the previous completion saw queued is done while it was
	// over the limit: starved, the limit grows by that excess.
	dql_completed(&dql, 2500);
	EXPECT_EQ(dql.limit, 1000u + 0 + 2000u);
	EXPECT_EQ(dql.prev_ovlimit, 0u);
}

TEST_F(DqlTest, SlackIsGivenBackOncePerHoldTime)
{
	dql.limit = 10000;
	// Keep the queue busy with plenty of room: 3000 in flight, 1000 done
	// per completion. slack = limit - 2 * 1000 each time.
	dql_queued(&dql, 3000);
	dql_completed(&dql, 1000);
	for (int i = 0; i < 5; i++) {
		jiffies += 100;
		dql_queued(&dql, 1000);
		dql_completed(&dql, 1000);
		EXPECT_EQ(dql.limit, 10000u);
	}
	EXPECT_EQ(dql.lowest_slack, 8000u);
	jiffies = INITIAL_JIFFIES + HZ + 1;
	dql_queued(&dql, 1000);
	dql_completed(&dql, 1000);
	EXPECT_EQ(dql.limit, 2000u);
	EXPECT_EQ(dql.lowest_slack, 4294967295u);
	EXPECT_EQ(dql.slack_start_time, INITIAL_JIFFIES + HZ + 1);
}

TEST_F(DqlTest, LimitIsClamped)
{
	dql.limit = 0x6fffffff;
	dql.min_limit = 0;
	dql_queued(&dql, 0x7fffffff);
	dql_completed(&dql, 0x7fffffff);
	EXPECT_EQ(dql.limit, 0x70000000u);

	dql_reset(&dql);
	dql.min_limit = 4000;
	dql.limit = 100;
	dql.adj_limit = 100;
	dql_queued(&dql, 10);
	dql_completed(&dql, 10);
	EXPECT_EQ(dql.limit, 4000u);
	EXPECT_EQ(dql.adj_limit, 4010u);
}

TEST_F(DqlTest, WrappingCounters)
{
	dql.num_queued = dql.num_completed = dql.prev_num_queued = 0xfffffff0u;
	dql.adj_limit = dql.num_completed;
	dql_queued(&dql, 0x40);
	EXPECT_EQ(dql_avail(&dql), -0x40);
	dql_completed(&dql, 0x40);
	EXPECT_EQ(dql.num_completed, 0x30u);
	EXPECT_EQ(dql.limit, 0x40u);
	EXPECT_EQ(dql.adj_limit, 0x70u);
}

TEST(DqlDeathTest, CompletingMoreThanQueuedIsFatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct dql d;
	dql_init(&d, HZ);
	dql_queued(&d, 10);
	EXPECT_DEATH(dql_completed(&d, 11), "kernel BUG");
}

} // namespace
