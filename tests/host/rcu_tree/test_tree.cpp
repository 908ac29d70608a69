// Tree RCU after boot, on four CPUs played by host threads: grace periods
// start on request, collect every CPU's quiescent state and a preempted
// reader's, end, and let callbacks run; polled cookies, expedited grace
// periods and rcu_barrier.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "harness.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/rcupdate.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

#include "kernel/rcu/tree.h"

namespace {

struct RcuTree : testing::Test {
	static void SetUpTestSuite()
	{
		host::printk_clear();
		harness::boot();
	}
	void TearDown() override
	{
		EXPECT_EQ(harness::warnings(), 0) << host::printk_log();
	}
};

std::atomic<int> invoked;
void count_cb(rcu_head *)
{
	invoked++;
}

TEST_F(RcuTree, BootedWithFourCpusOnline)
{
	EXPECT_EQ(rcu_scheduler_active, RCU_SCHEDULER_RUNNING);
	EXPECT_NE(rcu_state.gp_kthread, nullptr);
	EXPECT_EQ(rcu_state.n_online_cpus, 4);
	ASSERT_EQ(rcu_num_nodes, 3);
	EXPECT_EQ(rcu_state.node[1].qsmaskinitnext, 0x3UL);
	EXPECT_EQ(rcu_state.node[2].qsmaskinitnext, 0x3UL);
	EXPECT_EQ(per_cpu(rcu_data, 3).mynode, &rcu_state.node[2]);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("rcu: \tRCU restricting CPUs from NR_CPUS=8192 to nr_cpu_ids=4."), std::string::npos);
	EXPECT_NE(log.find("rcu: Adjusting geometry for rcu_fanout_leaf=2, nr_cpu_ids=4"), std::string::npos);
	// The first grace period folds both leaves into the root.
	synchronize_rcu();
	EXPECT_EQ(rcu_state.node[0].qsmaskinit, 0x3UL);
}

TEST_F(RcuTree, SynchronizeRcuWaitsForAFullGracePeriod)
{
	unsigned long gp = rcu_get_gp_seq();
	synchronize_rcu();
	// At least one full grace period started and ended after the call.
	EXPECT_GE((long)(rcu_get_gp_seq() - gp), 4);
	EXPECT_EQ(rcu_get_gp_seq() & 3, 0UL);
}

TEST_F(RcuTree, CallbacksRunAfterGracePeriodsOnTheirCpu)
{
	static rcu_head heads[3][16];
	invoked = 0;
	for (unsigned int cpu = 1; cpu <= 2; cpu++)
		harness::run_on(cpu, [cpu] {
			for (auto &h : heads[cpu])
				call_rcu(&h, count_cb);
		});
	for (auto &h : heads[0])
		call_rcu(&h, count_cb);
	rcu_barrier();
	EXPECT_EQ(invoked.load(), 48);
	for (unsigned int cpu = 0; cpu < 3; cpu++)
		EXPECT_EQ(rcu_segcblist_n_cbs(&per_cpu(rcu_data, cpu).cblist), 0) << cpu;
}

TEST_F(RcuTree, PolledCookies)
{
	unsigned long c = get_state_synchronize_rcu();
	EXPECT_FALSE(poll_state_synchronize_rcu(c));
	synchronize_rcu();
	EXPECT_TRUE(poll_state_synchronize_rcu(c));

	c = start_poll_synchronize_rcu();
	while (!poll_state_synchronize_rcu(c))
		harness::cpu_idle_step();

	rcu_gp_oldstate full;
	get_state_synchronize_rcu_full(&full);
	synchronize_rcu_expedited();
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&full));
}

TEST_F(RcuTree, ExpeditedGracePeriodAdvancesItsCounter)
{
	unsigned long exp = rcu_exp_batches_completed();
	unsigned long c = get_state_synchronize_rcu();
	synchronize_rcu_expedited();
	EXPECT_GE((long)(rcu_exp_batches_completed() - exp), 4);
	EXPECT_TRUE(poll_state_synchronize_rcu(c)) << "an expedited grace period satisfies a normal cookie";
}

// A reader on CPU 1 preempted inside its section holds the grace period
// back until it leaves, although CPU 1 itself passes quiescent states.
TEST_F(RcuTree, PreemptedReaderBlocksGracePeriod)
{
	static task_struct reader{};
	INIT_LIST_HEAD(&reader.rcu_node_entry);

	// CPU 1's task enters a section and is preempted: the scheduler's
	// hook queues it on the leaf, then its state moves to reader, the
	// task that now sleeps.
	harness::run_on(1, [&] {
		int nesting = current->rcu_read_lock_nesting;
		current->rcu_read_lock_nesting = 1;
		unsigned long flags;
		local_irq_save(flags);
		rcu_note_context_switch(true);
		local_irq_restore(flags);
		EXPECT_TRUE(current->rcu_read_unlock_special.b.blocked);
		// The task "leaves" the CPU: its state moves to reader.
		reader.rcu_read_unlock_special = current->rcu_read_unlock_special;
		reader.rcu_blocked_node = current->rcu_blocked_node;
		list_replace_init(&current->rcu_node_entry, &reader.rcu_node_entry);
		struct rcu_node *rnp = per_cpu(rcu_data, 1).mynode;
		if (rnp->gp_tasks == &current->rcu_node_entry)
			rnp->gp_tasks = &reader.rcu_node_entry;
		current->rcu_read_unlock_special.s = 0;
		current->rcu_blocked_node = nullptr;
		current->rcu_read_lock_nesting = nesting;
	});
	struct rcu_node *leaf = per_cpu(rcu_data, 1).mynode;
	EXPECT_TRUE(rcu_preempt_has_tasks(leaf));

	unsigned long c = start_poll_synchronize_rcu();
	// Every CPU passes quiescent states; the grace period ends up waiting
	// for the reader's leaf alone, and only because of the reader.
	auto waiting_on_reader_only = [&] {
		return rcu_preempt_blocked_readers_cgp(leaf) && READ_ONCE(leaf->qsmask) == 0 &&
		       READ_ONCE(rcu_state.node[0].qsmask) == leaf->grpmask;
	};
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!waiting_on_reader_only() && std::chrono::steady_clock::now() < deadline)
		harness::cpu_idle_step();
	EXPECT_TRUE(waiting_on_reader_only());
	for (int i = 0; i < 2000; i++)
		harness::cpu_idle_step();
	EXPECT_FALSE(poll_state_synchronize_rcu(c));
	EXPECT_TRUE(waiting_on_reader_only());

	// The reader runs again on CPU 2 and leaves its section.
	harness::run_on(2, [&] {
		// The outermost unlock's special path, for the reader task.
		reader.rcu_read_lock_nesting = 0;
		rcu_read_unlock_special(&reader);
	});
	EXPECT_FALSE(rcu_preempt_has_tasks(leaf));
	while (!poll_state_synchronize_rcu(c))
		harness::cpu_idle_step();
}

TEST_F(RcuTree, BarrierWithoutCallbacksReturns)
{
	unsigned long seq = rcu_state.barrier_sequence;
	rcu_barrier();
	EXPECT_EQ(rcu_state.barrier_sequence - seq, 4UL);
}

// A callback whose function was cleared after queueing is reported and
// skipped, and still counted, so rcu_barrier completes.
TEST_F(RcuTree, NullFunctionCallbackSkippedButCounted)
{
	static rcu_head h;
	invoked = 0;
	call_rcu(&h, count_cb);
	h.func = nullptr;
	rcu_barrier();
	EXPECT_EQ(invoked.load(), 0);
	EXPECT_EQ(rcu_segcblist_n_cbs(&per_cpu(rcu_data, 0).cblist), 0);
	EXPECT_NE(host::printk_log().find("NULL function"), std::string::npos);
}

} // namespace

namespace {

struct Obj {
	long payload[2];
	rcu_head rh;
	long more[4];
};

// Head-less kvfree_rcu allocates array pages as it needs them: 600
// objects fill one page (510 pointers) and start a second. Objects with
// an rcu_head take a spare page or are chained through the head. All are
// freed in bulk after a grace period.
TEST_F(RcuTree, KvfreeRcuFreesEverythingAfterAGracePeriod)
{
	long before = harness::objects_freed();
	for (int i = 0; i < 600; i++) {
		void *p = kmalloc(32, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		kvfree_call_rcu(nullptr, p);
	}
	for (int i = 0; i < 20; i++) {
		Obj *o = (Obj *)kmalloc(sizeof(Obj), GFP_KERNEL);
		ASSERT_NE(o, nullptr);
		kfree_rcu(o, rh);
	}
	for (int i = 0; i < 200000 && harness::objects_freed() - before < 620; i++)
		harness::cpu_idle_step();
	EXPECT_EQ(harness::objects_freed() - before, 620);
}

} // namespace

namespace {

// Runs last: CPU 2 stays offline. Its queued callbacks move to CPU 0 and
// run there; grace periods go on without it.
TEST_F(RcuTree, ZCpuOfflineMigratesCallbacks)
{
	static rcu_head heads[20];
	struct rcu_data *rdp = &per_cpu(rcu_data, 2);

	invoked = 0;
	harness::run_on(2, [] {
		for (auto &h : heads)
			call_rcu(&h, count_cb);
	});
	harness::offline(2);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&rdp->cblist));
	EXPECT_EQ(rcu_segcblist_n_cbs(&rdp->cblist), 0);
	EXPECT_FALSE(rdp->grpmask & rdp->mynode->qsmaskinitnext);
	EXPECT_EQ(rcu_state.n_online_cpus, 3);
	rcu_barrier();
	EXPECT_EQ(invoked.load(), 20);
	unsigned long gp = rcu_get_gp_seq();
	synchronize_rcu();
	EXPECT_GE((long)(rcu_get_gp_seq() - gp), 4);
}

} // namespace
