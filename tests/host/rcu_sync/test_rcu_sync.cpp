// rcu_sync over the stand-in's real grace periods. A reader thread that
// holds a read-side section keeps a posted callback from running, which
// makes the intermediate states observable.
#include <gtest/gtest.h>

#include <orvek/rcu_sync.h>
#include <orvek/rcupdate.h>

#include <atomic>
#include <thread>

#include "host_support.h"

namespace {

// A thread parked inside a read-side section until released.
struct Reader {
	std::atomic<int> phase{0};
	std::thread t;
	Reader()
	{
		t = std::thread([this] {
			rcu_read_lock();
			phase = 1;
			while (phase != 2)
				std::this_thread::yield();
			rcu_read_unlock();
		});
		while (phase != 1)
			std::this_thread::yield();
	}
	void release()
	{
		phase = 2;
		t.join();
	}
};

// Barriers until the pending callback chain settles in GP_IDLE.
void drain(rcu_sync *rs)
{
	for (int i = 0; i < 10 && READ_ONCE(rs->gp_state) != GP_IDLE; i++)
		rcu_barrier();
	EXPECT_EQ(rs->gp_state, GP_IDLE);
}

struct RcuSync : testing::Test {
	rcu_sync rs;
	void SetUp() override
	{
		rcu_sync_init(&rs);
		host::printk_clear();
	}
	void TearDown() override
	{
		EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
	}
};

TEST_F(RcuSync, EnterExitReturnsToIdleAfterGracePeriod)
{
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	Reader r;
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT) << "idle only after a grace period";
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	r.release();
	drain(&rs);
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

TEST_F(RcuSync, WriterDuringExitReplaysAndReentersPassed)
{
	rcu_sync_enter(&rs);
	Reader r;
	rcu_sync_exit(&rs);
	ASSERT_EQ(rs.gp_state, GP_EXIT);
	// Readers are on the slow path during GP_EXIT: enter does not wait.
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT);
	EXPECT_EQ(rs.gp_count, 1);
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_REPLAY);
	// From REPLAY a new writer ends in PASSED once the callback runs.
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_count, 1);
	r.release();
	rcu_barrier();
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT);
	drain(&rs);
}

TEST_F(RcuSync, ReplayNeedsOneMoreGracePeriod)
{
	rcu_sync_enter(&rs);
	Reader r1;
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	ASSERT_EQ(rs.gp_state, GP_REPLAY);
	r1.release();
	drain(&rs);
}

TEST_F(RcuSync, SecondWriterWaitsForFirstGracePeriod)
{
	Reader r;  // holds the first writer's grace period back
	std::atomic<bool> first_done{false}, second_done{false};
	std::thread w1([&] {
		rcu_sync_enter(&rs);
		first_done = true;
	});
	while (READ_ONCE(rs.gp_state) != GP_ENTER)
		std::this_thread::yield();
	std::thread w2([&] {
		rcu_sync_enter(&rs);
		second_done = true;
	});
	while (READ_ONCE(rs.gp_count) != 2)
		std::this_thread::yield();
	EXPECT_FALSE(second_done);
	EXPECT_FALSE(first_done);
	r.release();
	w1.join();
	w2.join();
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	rcu_sync_exit(&rs);
	rcu_sync_exit(&rs);
	drain(&rs);
}

TEST_F(RcuSync, EnterStartThenExitAndDtor)
{
	rcu_sync_enter_start(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_sync_exit(&rs);
	EXPECT_NE(rs.gp_state, GP_IDLE);
	// The destructor waits for the pending callback.
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
}

} // namespace
