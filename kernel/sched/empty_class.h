// Temporary: the operations of a scheduling class that holds no task, for
// the classes whose own work has not landed yet (real-time, deadline), so
// that the class order and the pick loop are final. Enqueueing a task or
// switching one into such a class is a bug: nothing can give a task its
// priority yet.
//
// Context: run-queue lock held, interrupts off.
#pragma once

#include "sched.h"

static void enqueue_task_empty(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void dequeue_task_empty(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
	BUG();
}

static void yield_task_empty(struct rq *rq)
{
	(void)rq;
}

static void check_preempt_curr_empty(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

static struct task_struct *pick_task_empty(struct rq *rq)
{
	(void)rq;
	return nullptr;
}

static void put_prev_task_empty(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

static void set_next_task_empty(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

static int balance_empty(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	// Work at this class or above can only be the stop task.
	return rq->stop && task_on_rq_queued_raw(rq->stop);
}

static int select_task_rq_empty(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	(void)cpu;
	return (int)task_cpu(p);
}

static void task_tick_empty(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

static void switched_to_empty(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

static void prio_changed_empty(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

static void update_curr_empty(struct rq *rq)
{
	(void)rq;
}

#define EMPTY_SCHED_CLASS { \
	.enqueue_task = enqueue_task_empty, \
	.dequeue_task = dequeue_task_empty, \
	.yield_task = yield_task_empty, \
	.yield_to_task = nullptr, \
	.check_preempt_curr = check_preempt_curr_empty, \
	.pick_next_task = pick_task_empty, \
	.put_prev_task = put_prev_task_empty, \
	.set_next_task = set_next_task_empty, \
	.balance = balance_empty, \
	.select_task_rq = select_task_rq_empty, \
	.pick_task = pick_task_empty, \
	.migrate_task_rq = nullptr, \
	.task_woken = nullptr, \
	.set_cpus_allowed = set_cpus_allowed_common, \
	.rq_online = nullptr, \
	.rq_offline = nullptr, \
	.find_lock_rq = nullptr, \
	.task_tick = task_tick_empty, \
	.task_fork = nullptr, \
	.task_dead = nullptr, \
	.switched_from = nullptr, \
	.switched_to = switched_to_empty, \
	.prio_changed = prio_changed_empty, \
	.get_rr_interval = nullptr, \
	.update_curr = update_curr_empty, \
	.task_change_group = nullptr, \
}
