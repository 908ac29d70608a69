// SRCU's choice of delay before its state machine runs again.
#include <gtest/gtest.h>

#include "kernel/rcu/srcutree_internal.h"

namespace {

struct Case {
	const char *what;
	bool exp_wanted;
	bool in_progress;
	long started_ago;  // jiffies since the grace period began
	unsigned long want;
};

TEST(SrcuDelay, Table)
{
	const Case cases[] = {
		{"idle, normal", false, false, 0, 1},
		{"idle, expedited wanted", true, false, 0, 0},
		{"expedited, just started", true, true, 0, 0},
		{"expedited, started 1 jiffy ago", true, true, 1, 0},
		{"expedited, started 2 jiffies ago", true, true, 2, 1},
		{"expedited, started 50 ago: capped", true, true, 50, 10},
		{"normal, started 3 ago", false, true, 3, 3},
		{"normal, started 9 ago", false, true, 9, 9},
		{"normal, started 10 ago: capped", false, true, 10, 10},
		{"normal, started 1000 ago: capped", false, true, 1000, 10},
	};
	// Values of jiffies on both sides of its wrap.
	for (unsigned long now : {1000UL, 0UL, 1UL, ~0UL - 2}) {
		for (const Case &c : cases) {
			srcu_struct ssp{};
			ssp.srcu_gp_seq = RCU_SEQ_INITIAL + (c.in_progress ? 1 : 0);
			ssp.srcu_gp_seq_needed_exp = c.exp_wanted ? RCU_SEQ_INITIAL + 4 : RCU_SEQ_INITIAL;
			ssp.srcu_gp_start = now - (unsigned long)c.started_ago;
			EXPECT_EQ(srcu_compute_delay(&ssp, now, 400), c.want) << c.what << " at " << now;
		}
	}
}

// While an expedited grace period is wanted, 400 zero-delay decisions are
// allowed per phase; the 401st returns 1.
TEST(SrcuDelay, ZeroDelayLimitPerPhase)
{
	srcu_struct ssp{};
	ssp.srcu_gp_seq = 1;  // a grace period in progress
	ssp.srcu_gp_seq_needed_exp = 4;
	ssp.srcu_gp_start = 500;
	for (int i = 1; i <= 400; i++)
		ASSERT_EQ(srcu_compute_delay(&ssp, 500, 400), 0UL) << "decision " << i;
	EXPECT_EQ(srcu_compute_delay(&ssp, 500, 400), 1UL);
	// The state machine resets the count when it enters a new phase.
	ssp.srcu_n_exp_nodelay = 0;
	EXPECT_EQ(srcu_compute_delay(&ssp, 500, 400), 0UL);
	// With no grace period in progress nothing is counted.
	ssp.srcu_gp_seq = 0;
	ssp.srcu_n_exp_nodelay = 0;
	EXPECT_EQ(srcu_compute_delay(&ssp, 500, 400), 0UL);
	EXPECT_EQ(ssp.srcu_n_exp_nodelay, 0UL);
}

} // namespace
