// Tasks trace RCU: read-side sections that may sleep, marked explicitly,
// for sleepable tracing programs and probes. Readers cost a per-task
// counter change with no barrier; the updater inspects tasks instead.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>

__BEGIN_DECLS
void rcu_read_unlock_trace_special(struct task_struct *t);
// The switch hook: a task preempted or blocked inside its reader is queued
// on its CPU's blocked list, where the grace period finds it.
void rcu_tasks_trace_qs(struct task_struct *t);
void call_rcu_tasks_trace(struct rcu_head *rhp, rcu_callback_t func);
void synchronize_rcu_tasks_trace(void);
void rcu_barrier_tasks_trace(void);
__END_DECLS

static inline void rcu_read_lock_trace(void)
{
	struct task_struct *t = current;

	WRITE_ONCE(t->trc_reader_nesting, READ_ONCE(t->trc_reader_nesting) + 1);
	barrier();
}

// The outermost unlock first stores INT_MIN + the new depth, so that an
// inspector catching the task in between retries instead of misreading it.
static inline void rcu_read_unlock_trace(void)
{
	int nesting;
	struct task_struct *t = current;

	nesting = READ_ONCE(t->trc_reader_nesting) - 1;
	barrier();
	WRITE_ONCE(t->trc_reader_nesting, (-__INT_MAX__ - 1) + nesting);
	if (likely(!READ_ONCE(t->trc_reader_special.s)) || nesting) {
		WRITE_ONCE(t->trc_reader_nesting, nesting);
		return;
	}
	rcu_read_unlock_trace_special(t);
}
