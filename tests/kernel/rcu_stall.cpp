// An RCU CPU stall on purpose: a thread holds another CPU with preemption
// off while this one starts grace periods, until that CPU's tick has
// reported the stall. The boot test rcu_stall runs it with a short stall
// time-out and checks the report.
#include <arch/processor.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/sched/affinity.h>

#include "../../kernel/rcu/tree.h"

struct stall_holder {
	int held;
	int release;
};

static int stall_holder_fn(void *arg)
{
	struct stall_holder *h = (struct stall_holder *)arg;

	preempt_disable();
	smp_store_release(&h->held, 1);
	while (!READ_ONCE(h->release))
		cpu_relax();
	preempt_enable();
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

KTEST(rcu_stall, held_cpu_reports_a_stall)
{
	struct stall_holder h = {};
	unsigned int cpu;
	int other = -1;

	migrate_disable();
	for_each_online_cpu(cpu)
		if (cpu != smp_processor_id())
			other = (int)cpu;
	KT_EXPECT(other >= 0);
	if (other < 0) {
		migrate_enable();
		return;
	}
	struct task_struct *holder = kthread_create(stall_holder_fn, &h, "ktest-stall");
	KT_EXPECT(!IS_ERR(holder));
	if (IS_ERR(holder)) {
		migrate_enable();
		return;
	}
	kthread_bind(holder, (unsigned int)other);
	wake_up_process(holder);
	while (!smp_load_acquire(&h.held))
		schedule_timeout_uninterruptible(1);

	// A grace period that began while the CPU was held cannot end; one
	// begun before may still end, and then the next one is asked for.
	// The report moves the stall deadline while the period is unchanged.
	bool reported = false;
	while (!reported) {
		(void)start_poll_synchronize_rcu();
		unsigned long gp;
		while (!rcu_seq_state(gp = READ_ONCE(rcu_state.gp_seq)))
			schedule_timeout_uninterruptible(1);
		unsigned long js = READ_ONCE(rcu_state.jiffies_stall);
		while (READ_ONCE(rcu_state.gp_seq) == gp && !reported) {
			schedule_timeout_uninterruptible(1);
			reported = READ_ONCE(rcu_state.jiffies_stall) != js && READ_ONCE(rcu_state.gp_seq) == gp;
		}
	}
	WRITE_ONCE(h.release, 1);
	kthread_stop(holder);
	migrate_enable();
	synchronize_rcu();
}
