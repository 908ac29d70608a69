// The CPU-time timer records that task_struct and signal_struct embed.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/timerqueue.h>
#include <orvek/types.h>

struct pid;
struct task_struct;

// Sample kinds of a CPU clock (bits 0-1 of its id).
enum {
	CPUCLOCK_PROF = 0,  // user plus system time
	CPUCLOCK_VIRT = 1,  // user time
	CPUCLOCK_SCHED = 2, // nanoseconds really run
	CPUCLOCK_MAX = 3,
};

// One queued CPU-time timer (the cpu member of a k_itimer). Guarded by
// the target process's siglock, except firing/handling, which the
// expiry sets under the timer's it_lock once the siglock is dropped.
struct cpu_timer {
	struct timerqueue_node node;	// expires: absolute sample ns; 0 disarmed
	struct timerqueue_head *head;	// the queue it is on, or NULL
	struct pid *pid;		// target thread or process, counted
	struct list_head elist;		// link in an expiry's firing list
	int firing;			// 1 collected, -1 cancelled while collected
	struct task_struct *handling;	// expiring task, RCU-published
};

struct posix_cputimer_base {
	u64 nextevt;			// earliest queued expiry; U64_MAX none, 0 recheck
	struct timerqueue_head tqhead;
};

// Thread timers (task_struct) or process timers (signal_struct), under
// the process's siglock; the tick reads nextevt without it.
struct posix_cputimers {
	struct posix_cputimer_base bases[CPUCLOCK_MAX];
	unsigned int timers_active;	// process: group totals kept current
	unsigned int expiry_active;	// process: a thread is checking them
};

struct posix_cputimers_work {
	struct callback_head work;
	struct mutex mutex;		// held by this task for a whole expiry
	unsigned int scheduled;		// work queued or running; this task only
};

// A process interval timer on CPU time (ITIMER_PROF, ITIMER_VIRTUAL).
struct cpu_itimer {
	u64 expires;			// absolute process CPU ns; 0 disarmed
	u64 incr;
};

// Running totals of a process, kept by the scheduler's accounting while
// timers_active is set; only ever raised.
struct task_cputime_atomic {
	atomic64_t utime;
	atomic64_t stime;
	atomic64_t sum_exec_runtime;
};

struct thread_group_cputimer {
	struct task_cputime_atomic cputime_atomic;
};
