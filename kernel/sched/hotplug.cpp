// The scheduler side of CPU hotplug: a CPU going down stops taking tasks,
// pushes every task that may leave, leaves its root domain and waits until
// only its own per-CPU threads are left; coming up it does the reverse.
//
// Context: starting and dying run on the CPU itself with interrupts off;
// wait-empty, activate and deactivate run in that CPU's hotplug thread.
// balance_callback and online change under the run-queue lock.
#include <orvek/cpuset.h>
#include <orvek/init.h>
#include <orvek/kthread.h>
#include <orvek/rcupdate.h>
#include <orvek/sched/hotplug.h>
#include <orvek/sched/signal.h>

#include "sched.h"

static DEFINE_PER_CPU(struct cpu_stop_work, push_work);

extern "C" {
// Installed as a run queue's balance callback while its CPU is not active.
struct balance_callback balance_push_callback = {
	.next = nullptr,
	.func = balance_push,
};
}

// Moves one task off the outgoing CPU.
static int __balance_push_cpu_stop(void *arg)
{
	struct task_struct *p = (struct task_struct *)arg;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	raw_spin_lock_irq(&p->pi_lock);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	if (task_rq(p) == rq && task_on_rq_queued_raw(p)) {
		int cpu = select_fallback_rq(rq->cpu, p);
		if (is_cpu_allowed(p, cpu))
			rq = move_queued_task(rq, &rf, p, cpu);
	}
	rq_unlock(rq, &rf);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

// Run by the schedule loop with the lock held: a dying CPU keeps only
// per-CPU kernel threads and migration-disabled tasks.
extern "C" void balance_push(struct rq *rq)
{
	struct task_struct *push_task = rq->curr;

	rq->balance_callback = &balance_push_callback;
	if (!cpu_dying((unsigned int)rq->cpu) || rq != this_rq())
		return;
	// The idle task, per-CPU kernel threads and tasks inside a
	// migration-disable section stay.
	if (push_task == rq->idle || kthread_is_per_cpu(push_task) || is_migration_disabled(push_task)) {
		if (!rq->nr_running && !rq->nr_pinned && rcu_access_pointer(rq->hotplug_wait.task)) {
			raw_spin_rq_unlock(rq);
			rcuwait_wake_up(&rq->hotplug_wait);
			raw_spin_rq_lock(rq);
		}
		return;
	}
	get_task_struct(push_task);
	preempt_disable();
	raw_spin_rq_unlock(rq);
	stop_one_cpu_nowait((unsigned int)rq->cpu, __balance_push_cpu_stop, push_task, this_cpu_ptr(&push_work));
	preempt_enable();
	raw_spin_rq_lock(rq);
}

extern "C" void balance_push_set(int cpu, bool on)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (on) {
		WARN_ON_ONCE(rq->balance_callback);
		rq->balance_callback = &balance_push_callback;
	} else if (rq->balance_callback == &balance_push_callback) {
		rq->balance_callback = nullptr;
	}
	rq_unlock_irqrestore(rq, &rf);
}

// The hotplug thread sleeps until it is the run queue's only task and no
// task is inside a migration-disable section; balance_push wakes it.
static void balance_hotplug_wait(void)
{
	struct rq *rq = this_rq();

	rcu_assign_pointer(rq->hotplug_wait.task, current);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (rq->nr_running == 1 && !rq->nr_pinned)
			break;
		schedule();
	}
	finish_rcuwait(&rq->hotplug_wait);
}

extern "C" int sched_cpu_activate(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	balance_push_set((int)cpu, false);
	// SMT: counting cores with two siblings up comes with the topology
	// service's sibling masks.
	set_cpu_active(cpu, true);
	if (sched_smp_initialized) {
		// Scheduling domains and cpusets are rebuilt here once they
		// exist (the NUMA view and the cpuset update of active CPUs).
	}
	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		BUG_ON(!cpumask_test_cpu(cpu, rq->rd->span));
		set_rq_online(rq);
	}
	rq_unlock_irqrestore(rq, &rf);
	return 0;
}

extern "C" int sched_cpu_deactivate(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	nohz_balance_exit_idle(rq);
	set_cpu_active(cpu, false);
	balance_push_set((int)cpu, true);
	// Every wake-up that read the active mask before the change is done.
	synchronize_rcu();

	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		update_rq_clock(rq);
		BUG_ON(!cpumask_test_cpu(cpu, rq->rd->span));
		set_rq_offline(rq);
	}
	rq_unlock_irqrestore(rq, &rf);

	if (!sched_smp_initialized)
		return 0;
	int ret = dl_bw_check_overflow((int)cpu);
	if (ret) {
		balance_push_set((int)cpu, false);
		set_cpu_active(cpu, true);
		rq_lock_irqsave(rq, &rf);
		if (rq->rd)
			set_rq_online(rq);
		rq_unlock_irqrestore(rq, &rf);
		return ret;
	}
	// Cpusets: the update of active CPUs comes with them.
	return 0;
}

static void sched_rq_cpu_starting(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	rq->calc_load_update = calc_load_update;
	update_max_interval();
}

extern "C" int sched_cpu_starting(unsigned int cpu)
{
	sched_rq_cpu_starting(cpu);
	return 0;
}

extern "C" int sched_cpu_wait_empty(unsigned int cpu)
{
	(void)cpu;
	balance_hotplug_wait();
	return 0;
}

static void dump_rq_tasks(struct rq *rq, const char *loglvl)
{
	struct task_struct *g, *p;
	int cpu = rq->cpu;

	printk("%sCPU%d enqueued tasks (%u total):\n", loglvl, cpu, rq->nr_running);
	for_each_process_thread(g, p)
	{
		if ((int)task_cpu(p) != cpu)
			continue;
		if (!task_on_rq_queued_raw(p))
			continue;
		printk("%s\tpid: %d, name: %s\n", loglvl, task_pid_nr(p), p->comm);
	}
}

extern "C" int sched_cpu_dying(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->nr_running != 1 || rq->nr_pinned) {
		WARN(true, "Dying CPU not properly vacated!");
		dump_rq_tasks(rq, KERN_WARNING);
	}
	rq_unlock_irqrestore(rq, &rf);

	long delta = calc_load_fold_active(rq, 1);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	update_max_interval();
	if (hrtimer_active(&rq->hrtick_timer))
		hrtimer_cancel(&rq->hrtick_timer);
	return 0;
}

// The starting step of the boot CPU.
static int __init migration_init(void)
{
	sched_cpu_starting(smp_processor_id());
	return 0;
}
early_initcall(migration_init);
