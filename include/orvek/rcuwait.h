// A single task waiting for a condition, woken under RCU.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

struct rcuwait {
	struct task_struct *task;  // the waiter, or null
};

__BEGIN_DECLS
// Wakes the task recorded in w, if any.
int rcuwait_wake_up(struct rcuwait *w);
__END_DECLS
