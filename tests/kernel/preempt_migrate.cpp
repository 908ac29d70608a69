// The preemption counter under migration: tasks that are moved between
// CPUs at arbitrary instructions (the stopper preempts a running task to
// move it) keep every CPU's count balanced. A counter changed through a
// separately looked-up per-CPU address would be raised on the old CPU
// and lowered on the new one when the move falls between the lookup and
// the store.
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

namespace {

atomic_t stop_flag;
atomic_t unbalanced;

int section_loop(void *)
{
	while (!atomic_read(&stop_flag)) {
		for (int i = 0; i < 1000; i++) {
			preempt_disable();
			barrier();
			preempt_enable();
		}
		// Outside any section a kernel thread runs with a count of 0 on
		// whatever CPU it is on now.
		if (preempt_count() != 0)
			atomic_inc(&unbalanced);
	}
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

} // namespace

KTEST(preempt_migrate, counts_stay_balanced_while_tasks_move)
{
	struct task_struct *thr[6];
	unsigned int n = 0, ncpus = num_online_cpus();

	if (ncpus < 2)
		return;
	atomic_set(&stop_flag, 0);
	atomic_set(&unbalanced, 0);
	for (unsigned int i = 0; i < ARRAY_SIZE(thr); i++) {
		thr[i] = kthread_run(section_loop, nullptr, "ktest-pmove/%u", i);
		KT_EXPECT(!IS_ERR(thr[i]));
		if (IS_ERR(thr[i]))
			break;
		n++;
	}
	// Each round moves every thread to the next CPU: a running thread is
	// stopped wherever it happens to be, a queued one is moved directly.
	unsigned long end = jiffies + msecs_to_jiffies(1500);
	unsigned int cpu = 0;
	while (time_before(jiffies, end) && !atomic_read(&unbalanced)) {
		for (unsigned int i = 0; i < n; i++) {
			cpu = cpumask_next((int)cpu, cpu_online_mask);
			if (cpu >= nr_cpu_ids)
				cpu = cpumask_first(cpu_online_mask);
			KT_EXPECT_EQ(set_cpus_allowed_ptr(thr[i], cpumask_of(cpu)), 0);
		}
		cond_resched();
	}
	atomic_set(&stop_flag, 1);
	for (unsigned int i = 0; i < n; i++)
		kthread_stop(thr[i]);
	KT_EXPECT_EQ(atomic_read(&unbalanced), 0);
	KT_EXPECT_EQ(preempt_count(), 0);
}
