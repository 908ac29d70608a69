// Temporary: the real-time class table in its place in the class order,
// holding no task. Nothing can give a task a real-time priority until the
// real-time class work replaces this file with the class itself.
//
// Context: run-queue lock held, interrupts off.
#include "sched.h"

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void yield_task_rt(struct rq *rq)
{
	(void)rq;
}

static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

static struct task_struct *pick_task_rt(struct rq *rq)
{
	(void)rq;
	return nullptr;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

static void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

static int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	// Work at this class or above can only be the stop task.
	return rq->stop && task_on_rq_queued_raw(rq->stop);
}

static int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	(void)cpu;
	return (int)task_cpu(p);
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

static void update_curr_rt(struct rq *rq)
{
	(void)rq;
}

extern "C" void init_rt_rq(struct rt_rq *q)
{
	*q = {};
}

DEFINE_SCHED_CLASS(rt) = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.balance = balance_rt,
	.select_task_rq = select_task_rq_rt,
	.pick_task = pick_task_rt,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};
