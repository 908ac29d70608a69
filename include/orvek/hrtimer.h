// High-resolution timers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

#define CLOCK_MONOTONIC 1
#define HRTIMER_MODE_REL 0x1

struct hrtimer {
	u64 expires;  // nanoseconds
	enum hrtimer_restart (*function)(struct hrtimer *timer);
	int clock_id;
	int mode;
};

__BEGIN_DECLS
void hrtimer_init(struct hrtimer *timer, int clock_id, int mode);
// Arms the timer; a relative expiry of 0 fires at once from the timer
// interrupt.
void hrtimer_start_range_ns(struct hrtimer *timer, u64 tim, u64 range_ns, int mode);
__END_DECLS
struct task_struct;

// A sleeper's time-out: task becomes null when the timer fires.
struct hrtimer_sleeper {
	struct task_struct *task;
};
