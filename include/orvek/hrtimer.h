// High-resolution timers: what sleepers with a time-out use of them.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

// A sleeper's time-out: task becomes null when the timer fires.
struct hrtimer_sleeper {
	struct task_struct *task;
};
