// The stop class, the highest: at most one task per CPU, the CPU's stopper
// thread, which preempts everything and never migrates.
//
// Context: run-queue lock held, interrupts off.
#include "sched.h"

static int select_task_rq_stop(struct task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return (int)task_cpu(p);
}

static bool stop_runnable(struct rq *rq)
{
	return rq->stop && task_on_rq_queued_raw(rq->stop);
}

static int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return stop_runnable(rq);
}

static void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

static void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool first)
{
	(void)first;
	stop->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_task_stop(struct rq *rq)
{
	return stop_runnable(rq) ? rq->stop : nullptr;
}

static struct task_struct *pick_next_task_stop(struct rq *rq)
{
	struct task_struct *p = pick_task_stop(rq);
	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

static void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	add_nr_running(rq, 1);
}

static void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	sub_nr_running(rq, 1);
}

static void yield_task_stop(struct rq *rq)
{
	(void)rq;
	BUG();
}

static void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
{
	(void)prev;
	struct task_struct *curr = rq->curr;
	s64 delta_exec = (s64)(rq_clock_task(rq) - curr->se.exec_start);
	if (delta_exec < 0)
		delta_exec = 0;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = rq_clock_task(rq);
	// Process-wide CPU timers and the CPU-accounting controller are
	// charged here once they exist.
}

static void task_tick_stop(struct rq *rq, struct task_struct *curr, int queued)
{
	(void)rq;
	(void)curr;
	(void)queued;
}

static void switched_to_stop(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

static void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

static void update_curr_stop(struct rq *rq)
{
	(void)rq;
}

DEFINE_SCHED_CLASS(stop) = {
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.balance = balance_stop,
	.select_task_rq = select_task_rq_stop,
	.pick_task = pick_task_stop,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_stop,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_stop,
	.task_change_group = nullptr,
};
