// A single task waiting for a condition, woken under RCU.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>

struct rcuwait {
	struct task_struct *task;  // the waiter, or null
};

__BEGIN_DECLS
// Wakes the task recorded in w, if any.
int rcuwait_wake_up(struct rcuwait *w);
__END_DECLS

// The waiter is done: unpublish it and run on.
static inline void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, (struct task_struct *)nullptr);
	__set_current_state(TASK_RUNNING);
}
