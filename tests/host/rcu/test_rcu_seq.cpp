// Grace-period sequence arithmetic, on both sides of the wrap through 0.
#include <gtest/gtest.h>

#include "kernel/rcu/rcu.h"

namespace {

// Counter values around the start value and around the wrap.
const unsigned long kBases[] = {RCU_SEQ_INITIAL, (unsigned long)-8, (unsigned long)-4, 0, 4, 8,
				ULONG_MAX / 2 - 3, 1000};

TEST(RcuSeq, InitialValueIs300GracePeriodsBeforeWrap)
{
	EXPECT_EQ((long)RCU_SEQ_INITIAL, -1200);
	unsigned long s = RCU_SEQ_INITIAL;
	for (int i = 0; i < 300; i++) {
		rcu_seq_start(&s);
		rcu_seq_end(&s);
	}
	EXPECT_EQ(s, 0UL);
}

TEST(RcuSeq, StartEndAndSnap)
{
	for (unsigned long base : kBases) {
		unsigned long s = base;
		unsigned long snap_idle = rcu_seq_snap(&s);
		EXPECT_EQ(snap_idle, base + 4) << base;
		rcu_seq_start(&s);
		EXPECT_EQ(rcu_seq_state(s), 1);
		// A snapshot taken during a grace period needs the next full one.
		unsigned long snap_busy = rcu_seq_snap(&s);
		EXPECT_EQ(snap_busy, base + 8) << base;
		EXPECT_FALSE(rcu_seq_done(&s, snap_idle));
		rcu_seq_end(&s);
		EXPECT_EQ(s, base + 4);
		EXPECT_TRUE(rcu_seq_done(&s, snap_idle));
		EXPECT_FALSE(rcu_seq_done(&s, snap_busy));
		EXPECT_EQ((rcu_seq_ctr(s) - rcu_seq_ctr(base)) & (ULONG_MAX >> RCU_SEQ_CTR_SHIFT), 1UL);
	}
}

TEST(RcuSeq, DoneExactTable)
{
	// cookie = cur + delta: 1..7 ahead is pending; at or behind is done;
	// far ahead (a cookie from before the counter wrapped past it) is done.
	struct {
		long delta;
		bool done;
		bool done_exact;
	} cases[] = {
		{0, true, true},     {-4, true, true},	  {-1000, true, true}, {1, false, false},
		{4, false, false},   {7, false, false},	  {8, false, true},    {12, false, true},
		{1L << 40, false, true},
	};
	for (unsigned long cur : kBases) {
		for (auto &c : cases) {
			unsigned long s = cur + (unsigned long)c.delta;
			unsigned long v = cur;
			EXPECT_EQ(rcu_seq_done(&v, s), c.done) << cur << " " << c.delta;
			EXPECT_EQ(rcu_seq_done_exact(&v, s), c.done_exact) << cur << " " << c.delta;
		}
	}
}

TEST(RcuSeq, StartedCompletedNewGp)
{
	for (unsigned long base : kBases) {
		unsigned long cur = base;
		unsigned long req = rcu_seq_snap(&cur);  // base + 4
		EXPECT_FALSE(rcu_seq_started(&cur, req)) << base;
		rcu_seq_start(&cur);
		EXPECT_TRUE(rcu_seq_started(&cur, req)) << base;

		// old = a view taken while idle at base.
		EXPECT_FALSE(rcu_seq_completed_gp(base, base));
		EXPECT_FALSE(rcu_seq_completed_gp(base, base + 1));  // started, not ended
		EXPECT_TRUE(rcu_seq_completed_gp(base, base + 4));
		EXPECT_TRUE(rcu_seq_completed_gp(base + 1, base + 4));
		EXPECT_FALSE(rcu_seq_new_gp(base, base));
		EXPECT_TRUE(rcu_seq_new_gp(base, base + 1));
		// A view taken inside a grace period sees a new one only after it.
		EXPECT_FALSE(rcu_seq_new_gp(base + 1, base + 4));
		EXPECT_TRUE(rcu_seq_new_gp(base + 1, base + 5));
	}
}

} // namespace
