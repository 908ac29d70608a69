// Rate limiting: windows, bursts, summaries and jiffies wrap-around.
#include <gtest/gtest.h>

#include <string>

#include "adaptive_test.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/jiffies.h>
#include <orvek/ratelimit.h>

namespace {

class RatelimitTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::printk_deferred_clear();
		jiffies = INITIAL_JIFFIES;
	}
	int call(struct ratelimit_state *rs) { return ___ratelimit(rs, "caller_fn"); }
};

TEST_F(RatelimitTest, ZeroIntervalAllowsEverythingAndCountsNothing)
{
	DEFINE_RATELIMIT_STATE(rs, 0, 3);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(rs.printed, 0);
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.begin, 0u);
}

TEST_F(RatelimitTest, ZeroBurstRefusesEverything)
{
	DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, 0);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(call(&rs), 0);
	EXPECT_EQ(rs.missed, 5);
}

TEST_F(RatelimitTest, BurstPerWindowAndTheSummary)
{
	DEFINE_RATELIMIT_STATE(rs, 5000, 10);
	int allowed = 0;
	for (int i = 0; i < 11; i++) {
		allowed += call(&rs);
		jiffies += 100;
	}
	EXPECT_EQ(allowed, 10);
	EXPECT_EQ(rs.missed, 1);
	EXPECT_EQ(rs.begin, INITIAL_JIFFIES);
	EXPECT_EQ(host::printk_deferred_log(), "");

	// Still inside: begin + interval is not before now.
	jiffies = INITIAL_JIFFIES + 5000;
	EXPECT_EQ(call(&rs), 0);
	EXPECT_EQ(rs.missed, 2);

	jiffies = INITIAL_JIFFIES + 5001;
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(host::printk_deferred_log(), "caller_fn: 2 callbacks suppressed\n");
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.printed, 1);
	EXPECT_EQ(rs.begin, INITIAL_JIFFIES + 5001);
}

TEST_F(RatelimitTest, WindowsSurviveTheJiffiesWrap)
{
	DEFINE_RATELIMIT_STATE(rs, 1000, 2);
	jiffies = ULONG_MAX - 10;
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(call(&rs), 0);

	// Across the wrap but inside the window: still limited.
	jiffies = 500;
	EXPECT_EQ(call(&rs), 0);
	EXPECT_EQ(rs.missed, 2);

	// Past the window's end on the far side of the wrap.
	jiffies = 990;
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(host::printk_deferred_log(), "caller_fn: 2 callbacks suppressed\n");
	EXPECT_EQ(rs.begin, 990u);
}

TEST_F(RatelimitTest, SummaryOnReleaseKeepsTheMissedCount)
{
	DEFINE_RATELIMIT_STATE(rs, 100, 1);
	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(call(&rs), 0);
	jiffies += 101;
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(rs.missed, 1);
	EXPECT_EQ(host::printk_deferred_log(), "");
}

TEST_F(RatelimitTest, ContendedStateSuppressesWithoutCounting)
{
	struct ratelimit_state rs;
	ratelimit_state_init(&rs, 100, 5);
	raw_spin_lock(&rs.lock);
	EXPECT_EQ(call(&rs), 0);
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.begin, 0u);
	// The first real call starts the window now.
	jiffies = 12345;
	EXPECT_EQ(call(&rs), 1);
	EXPECT_EQ(rs.begin, 12345u);
}

} // namespace
