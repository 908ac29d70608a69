// The preemption counter under migration: threads that keep disabling and
// enabling preemption are moved between CPUs at arbitrary points, and each
// must always find its own count raised right after preempt_disable. A
// counter change that lands on the CPU a thread just left shows here as a
// count of 0 with preemption "disabled". Needs two or more CPUs: the boot
// tests run it under -smp.
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

namespace {

constexpr int kWorkers = 4;
constexpr int kMoves = 4000;

struct worker {
	struct task_struct *task;
	volatile int bad_count; // count seen after preempt_disable when wrong, else -1
	volatile unsigned long rounds;
};

int toggle(void *arg)
{
	struct worker *w = (struct worker *)arg;
	while (!kthread_should_stop()) {
		preempt_disable();
		int c = preempt_count();
		if (c != 1) {
			// The matching decrement would hit a counter this thread
			// never raised: leave it and stop.
			if (c == 0)
				preempt_count_add(1);
			w->bad_count = c;
			preempt_enable();
			break;
		}
		preempt_enable();
		w->rounds = w->rounds + 1;
	}
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

} // namespace

KTEST(preempt_migration, count_follows_the_task_across_cpus)
{
	unsigned int ncpu = num_online_cpus();
	if (ncpu < 2) {
		printk(KERN_INFO "preempt_migration: one CPU, nothing to move\n");
		return;
	}
	struct worker w[kWorkers] = {};
	for (int i = 0; i < kWorkers; i++) {
		w[i].bad_count = -1;
		w[i].task = kthread_create(toggle, &w[i], "pc-toggle");
		KT_EXPECT(!IS_ERR(w[i].task));
		if (IS_ERR(w[i].task))
			return;
		wake_up_process(w[i].task);
	}
	// Every move goes through the stopper of the worker's CPU, which
	// preempts it wherever it happens to be.
	int moved = 0;
	for (int m = 0; m < kMoves; m++) {
		struct worker *t = &w[m % kWorkers];
		if (t->bad_count >= 0)
			break;
		unsigned int to = cpumask_next((int)task_cpu(t->task), cpu_online_mask);
		if (to >= nr_cpu_ids)
			to = cpumask_first(cpu_online_mask);
		if (set_cpus_allowed_ptr(t->task, cpumask_of(to)) == 0)
			moved++;
	}
	unsigned long rounds = 0;
	for (int i = 0; i < kWorkers; i++) {
		kthread_stop(w[i].task);
		KT_EXPECT_EQ(w[i].bad_count, -1);
		rounds += w[i].rounds;
	}
	printk(KERN_INFO "preempt_migration: %d moves, %lu rounds\n", moved, rounds);
	KT_EXPECT(moved > 0);
}
