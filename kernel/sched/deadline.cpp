// Temporary: the deadline class table in its place in the class order,
// holding no task. Nothing can give a task a deadline priority until the
// deadline class work replaces this file with the class itself.
//
// Context: run-queue lock held, interrupts off.
#include "sched.h"

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void yield_task_dl(struct rq *rq)
{
	(void)rq;
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

static struct task_struct *pick_task_dl(struct rq *rq)
{
	(void)rq;
	return nullptr;
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

static void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

static int balance_dl(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	// Work at this class or above can only be the stop task.
	return rq->stop && task_on_rq_queued_raw(rq->stop);
}

static int select_task_rq_dl(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	(void)cpu;
	return (int)task_cpu(p);
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

static void switched_to_dl(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

static void prio_changed_dl(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

static void update_curr_dl(struct rq *rq)
{
	(void)rq;
}

extern "C" void init_dl_rq(struct dl_rq *q)
{
	*q = {};
}

DEFINE_SCHED_CLASS(dl) = {
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_task_dl,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.balance = balance_dl,
	.select_task_rq = select_task_rq_dl,
	.pick_task = pick_task_dl,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_dl,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_dl,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};
