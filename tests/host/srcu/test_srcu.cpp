// SRCU domains after boot: grace periods driven by the workqueue state
// machine, readers that hold an index across a flip and unlock on another
// CPU, callbacks, barriers, polling, clean-up and the size conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/srcu.h>
#include <orvek/workqueue.h>

extern "C" struct workqueue_struct *rcu_gp_wq;

namespace {

bool booted;

// Boot as the start routine does, once: the workqueue first, srcu_init
// after it.
void boot_once()
{
	if (booted)
		return;
	booted = true;
	nr_cpu_ids = 4;
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		set_cpu_possible(cpu, true);
	rcu_gp_wq = system_unbound_wq;
	srcu_init();
}

std::atomic<int> early_calls;
void early_cb(rcu_head *)
{
	early_calls++;
}

DEFINE_STATIC_SRCU(early_srcu);

// Runs first: a statically defined domain used before srcu_init starts
// its grace period, parks its work, and completes once srcu_init runs.
TEST(SrcuEarly, StaticDomainBeforeSrcuInit)
{
	static rcu_head h;
	ASSERT_FALSE(booted);
	host::set_cpu(0);
	nr_cpu_ids = 4;
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		set_cpu_possible(cpu, true);
	call_srcu(&early_srcu, &h, early_cb);
	EXPECT_EQ(early_srcu.srcu_gp_seq & 3, 1UL) << "grace period started";
	EXPECT_FALSE(list_empty(&early_srcu.work.work.entry)) << "work parked for srcu_init";
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(early_calls.load(), 0);
	boot_once();
	srcu_barrier(&early_srcu);
	EXPECT_EQ(early_calls.load(), 1);
	EXPECT_EQ(early_srcu.srcu_gp_seq & 3, 0UL);
}

struct Srcu : testing::Test {
	srcu_struct ss{};
	void SetUp() override
	{
		boot_once();
		host::set_cpu(0);
		host::printk_clear();
		ASSERT_EQ(init_srcu_struct(&ss), 0);
	}
	void TearDown() override
	{
		srcu_barrier(&ss);
		cleanup_srcu_struct(&ss);
		EXPECT_EQ(ss.sda, nullptr) << "freed";
		EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
	}
};

TEST_F(Srcu, SynchronizeWithoutReaders)
{
	unsigned long seq = ss.srcu_gp_seq;
	synchronize_srcu(&ss);
	EXPECT_EQ(ss.srcu_gp_seq - seq, 4UL);
	synchronize_srcu_expedited(&ss);
	EXPECT_EQ(ss.srcu_gp_seq - seq, 8UL);
}

// A reader holding index 0 across a flip delays the grace period until
// it unlocks, on another CPU.
TEST_F(Srcu, ReaderAcrossFlipUnlocksOnAnotherCpu)
{
	std::atomic<int> phase{0};
	std::thread reader([&] {
		host::set_cpu(1);
		int idx = srcu_read_lock(&ss);
		phase = 1;
		while (phase != 2)
			std::this_thread::yield();
		host::set_cpu(2);  // migrated while inside
		srcu_read_unlock(&ss, idx);
	});
	while (phase != 1)
		std::this_thread::yield();
	unsigned long cookie = start_poll_synchronize_srcu(&ss);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(poll_state_synchronize_srcu(&ss, cookie));
	EXPECT_NE(ss.srcu_idx, 0u) << "the state machine flipped meanwhile";
	phase = 2;
	reader.join();
	while (!poll_state_synchronize_srcu(&ss, cookie))
		std::this_thread::yield();
	EXPECT_FALSE(poll_state_synchronize_srcu(&ss, get_state_synchronize_srcu(&ss)))
		<< "get_state alone starts nothing";
}

std::vector<int> order;
std::mutex order_lock;
struct Item {
	rcu_head head;
	int n;
};
void record_cb(rcu_head *h)
{
	std::lock_guard<std::mutex> g(order_lock);
	order.push_back(reinterpret_cast<Item *>(h)->n);
}

TEST_F(Srcu, CallbacksRunInPostingOrderAndBarrierWaitsForThem)
{
	static Item items[8];
	order.clear();
	for (int i = 0; i < 8; i++) {
		items[i].n = i;
		host::set_cpu((unsigned int)i % 3);
		call_srcu(&ss, &items[i].head, record_cb);
	}
	host::set_cpu(0);
	srcu_barrier(&ss);
	std::lock_guard<std::mutex> g(order_lock);
	ASSERT_EQ(order.size(), 8u);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(order[(size_t)i], i);
}

TEST_F(Srcu, BarrierWithoutCallbacks)
{
	unsigned long seq = ss.srcu_barrier_seq;
	srcu_barrier(&ss);
	EXPECT_EQ(ss.srcu_barrier_seq - seq, 4UL);
}

TEST_F(Srcu, CleanupWithActiveReaderWarnsAndKeepsDomain)
{
	int idx = srcu_read_lock(&ss);
	cleanup_srcu_struct(&ss);
	EXPECT_NE(ss.sda, nullptr);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	srcu_read_unlock(&ss, idx);
	host::printk_clear();
}

// A conversion request builds the node tree at the next grace-period end
// and reaches SRCU_SIZE_BIG six grace-period ends later.
TEST_F(Srcu, SizeConversionStepsOncePerGracePeriod)
{
	ss.srcu_size_state = SRCU_SIZE_ALLOC;
	synchronize_srcu(&ss);
	EXPECT_EQ(ss.srcu_size_state, SRCU_SIZE_WAIT_BARRIER);
	ASSERT_NE(ss.node, nullptr);
	for (int state = SRCU_SIZE_WAIT_CALL; state <= SRCU_SIZE_BIG; state++) {
		synchronize_srcu(&ss);
		EXPECT_EQ(ss.srcu_size_state, state);
	}
	// A big domain still completes grace periods and callbacks.
	static Item item;
	order.clear();
	host::set_cpu(2);
	call_srcu(&ss, &item.head, record_cb);
	host::set_cpu(0);
	srcu_barrier(&ss);
	EXPECT_EQ(order.size(), 1u);
	synchronize_srcu(&ss);
}

} // namespace
