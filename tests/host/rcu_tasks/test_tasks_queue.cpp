// The adaptive callback-queue shape of the tasks-RCU flavours: set-up,
// widening on contention and the two-stage collapse back to CPU 0.
#include <gtest/gtest.h>

#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/rcutree.h>
#include "../../../kernel/rcu/tasks.h"

// ---- Doubles of the services the queue code calls ----

extern "C" {
__attribute__((weak)) volatile unsigned long jiffies;

void rcu_tasks_invoke_cbs_wq(struct work_struct *wp)
{
	(void)wp;
}

// Normal-RCU polled cookies, completed when the test says so.
static unsigned long normal_gp_cookie = 100;
static bool normal_gp_done;
__attribute__((weak)) unsigned long get_state_synchronize_rcu(void)
{
	normal_gp_done = false;
	return ++normal_gp_cookie;
}
__attribute__((weak)) bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	return oldstate != normal_gp_cookie || normal_gp_done;
}
}

namespace {

struct TasksQueue : testing::Test {
	rcu_tasks rtp{};
	rcu_tasks_percpu *pcpu = nullptr;
	std::vector<rcu_head> heads = std::vector<rcu_head>(256);
	size_t next = 0;

	void SetUp() override
	{
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			set_cpu_possible(cpu, true);
		pcpu = alloc_percpu(struct rcu_tasks_percpu);
		ASSERT_NE(pcpu, nullptr);
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			*per_cpu_ptr(pcpu, cpu) = rcu_tasks_percpu{};
		raw_spin_lock_init(&per_cpu_ptr(pcpu, 0)->lock);
		raw_spin_lock_init(&rtp.cbs_gbl_lock);
		rtp.rtpcpu = pcpu;
		rtp.name = "RCU Tasks";
		rtp.percpu_enqueue_shift = 13;
		rtp.percpu_enqueue_lim = 1;
		rtp.percpu_dequeue_lim = 1;
		rcu_task_enqueue_lim = -1;
		rcu_task_contend_lim = 100;
		rcu_task_collapse_lim = 10;
		normal_gp_done = false;
		host::printk_clear();
	}
	void TearDown() override
	{
		free_percpu(pcpu);
	}
	void queue_on(unsigned int cpu, int n)
	{
		rcu_tasks_percpu *q = per_cpu_ptr(pcpu, cpu);
		for (int i = 0; i < n; i++)
			rcu_segcblist_enqueue(&q->cblist, &heads.at(next++));
	}
	void empty_queue(unsigned int cpu)
	{
		rcu_tasks_percpu *q = per_cpu_ptr(pcpu, cpu);
		q->cblist.flags = 0;
		rcu_segcblist_init(&q->cblist);
	}
	int count(const std::string &s)
	{
		std::string log = host::printk_log();
		int n = 0;
		for (size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1))
			n++;
		return n;
	}
	// Contended enqueues on one queue within the current jiffy.
	int contend(int times)
	{
		int widen = 0;
		rcu_tasks_percpu *q = per_cpu_ptr(pcpu, 0);
		for (int i = 0; i < times; i++)
			if (rcu_tasks_note_contention(&rtp, q)) {
				rcu_tasks_widen_queues(&rtp);
				widen++;
			}
		return widen;
	}
};

TEST(TasksQueueShift, Table)
{
	struct {
		unsigned int ncpus;
		int lim;
		int shift;
	} cases[] = {{8, 1, 3}, {8, 8, 0}, {8, 2, 2}, {100, 1, 7}, {4, 1, 2}, {6, 4, 1}, {3, 2, 1}, {8192, 1, 13}, {1, 1, 0}};
	for (auto &c : cases) {
		int shift = rcu_tasks_queue_shift(c.ncpus, c.lim);
		EXPECT_EQ(shift, c.shift) << c.ncpus << " cpus, lim " << c.lim;
		// Every CPU maps to one of the first lim queues.
		EXPECT_LT((int)((c.ncpus - 1) >> shift), c.lim);
	}
}

TEST_F(TasksQueue, SetUpIsAdaptiveWithOneQueue)
{
	cblist_init_generic(&rtp);
	EXPECT_TRUE(rtp.cb_adjust);
	EXPECT_EQ(rtp.percpu_enqueue_lim, 1);
	EXPECT_EQ(rtp.percpu_dequeue_lim, 1);
	EXPECT_EQ(rtp.percpu_enqueue_shift, 3);  // 8 CPUs
	EXPECT_EQ(count("cblist_init_generic: Setting adjustable number of callback queues."), 1);
	EXPECT_EQ(count("cblist_init_generic: Setting shift to 3 and lim to 1."), 1);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		EXPECT_TRUE(rcu_segcblist_is_enabled(&per_cpu_ptr(pcpu, cpu)->cblist));
		EXPECT_EQ(per_cpu_ptr(pcpu, cpu)->rtpp, &rtp);
	}
}

TEST_F(TasksQueue, FixedLimitIsNotAdaptive)
{
	rcu_task_enqueue_lim = 4;
	cblist_init_generic(&rtp);
	EXPECT_FALSE(rtp.cb_adjust);
	EXPECT_EQ(rtp.percpu_enqueue_lim, 4);
	EXPECT_EQ(rtp.percpu_enqueue_shift, 1);
	EXPECT_EQ(contend(500), 0);
	rcu_task_enqueue_lim = 0;  // means 1
	cblist_init_generic(&rtp);
	EXPECT_EQ(rtp.percpu_enqueue_lim, 1);
}

TEST_F(TasksQueue, ContentionWidensAfterMoreThanLimitInOneJiffy)
{
	cblist_init_generic(&rtp);
	jiffies = 1000;
	EXPECT_EQ(contend(100), 0);
	jiffies = 1001;  // a new jiffy starts the count again
	EXPECT_EQ(contend(100), 0);
	EXPECT_EQ(contend(1), 1);  // the 101st in this jiffy
	EXPECT_EQ(rtp.percpu_enqueue_lim, (int)nr_cpu_ids);
	EXPECT_EQ(rtp.percpu_dequeue_lim, (int)nr_cpu_ids);
	EXPECT_EQ(rtp.percpu_enqueue_shift, 0);
	EXPECT_EQ(contend(50), 0);  // already per-CPU
	EXPECT_EQ(count("Switching RCU Tasks to per-CPU callback queuing."), 1);
}

TEST_F(TasksQueue, CollapseInTwoStages)
{
	cblist_init_generic(&rtp);
	jiffies = 5000;
	ASSERT_EQ(contend(101), 1);
	queue_on(0, 4);
	queue_on(3, 4);
	queue_on(7, 4);

	// 12 callbacks: more than the collapse limit, nothing changes.
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 3);
	EXPECT_EQ(rtp.percpu_enqueue_lim, (int)nr_cpu_ids);

	// 8 callbacks: stage 1 sends enqueues back to CPU 0 at once, but
	// dequeuing still scans every queue until a normal grace period ends.
	empty_queue(7);
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 3);
	EXPECT_EQ(rtp.percpu_enqueue_lim, 1);
	EXPECT_EQ(rtp.percpu_enqueue_shift, 3);
	EXPECT_EQ(rtp.percpu_dequeue_lim, (int)nr_cpu_ids);
	EXPECT_EQ(count("Starting switch RCU Tasks to CPU-0 callback queuing."), 1);

	// The grace period ends, but CPU 3 still holds callbacks.
	normal_gp_done = true;
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 3);
	EXPECT_EQ(rtp.percpu_dequeue_lim, (int)nr_cpu_ids);

	// Stage 2 once only CPU 0's queue has callbacks.
	empty_queue(3);
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 3);
	EXPECT_EQ(rtp.percpu_dequeue_lim, 1);
	EXPECT_EQ(count("Completing switch RCU Tasks to CPU-0 callback queuing."), 1);
	EXPECT_EQ(count("Starting switch"), 1);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(TasksQueue, NeedGpcbBits)
{
	cblist_init_generic(&rtp);
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 0);
	queue_on(0, 1);
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 3);  // pending: a grace period is needed
	// The grace period the callback waits for ends: only invocation remains.
	rtp.tasks_gp_seq += 4;
	EXPECT_EQ(rcu_tasks_need_gpcb(&rtp), 1);
}

} // namespace
