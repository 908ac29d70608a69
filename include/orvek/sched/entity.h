// The per-task scheduling records embedded in struct task_struct: the
// fair-class entity with its load-tracking averages, the real-time entity,
// the run-delay record and the user/system split of a task's run time.
// All of them are guarded by the run-queue lock of the task's CPU unless a
// field says otherwise.
#pragma once

#include <orvek/compiler.h>
#include <orvek/config.h>
#include <orvek/hrtimer.h>
#include <orvek/list.h>
#include <orvek/rbtree.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct cfs_rq;

// A weight in the high-resolution unit (nice 0 = 1024 << 10) and its
// cached reciprocal (2^32 - 1) / scaled-down weight; 0 = not computed yet.
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

// Estimated utilisation of a task: bit 31 of enqueued is the "unchanged"
// flag.
struct util_est {
	u32 enqueued;
	u32 ewma;
};
#define UTIL_AVG_UNCHANGED 0x80000000u

// Decaying load, runnable and utilisation sums and averages; periods of
// 1024 units of 1024 ns.
struct sched_avg {
	u64 last_update_time;  // PELT time accounted up to; 0 = not attached
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;  // units of the current period already counted
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	struct util_est util_est;
} __aligned(64);

struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;      // timeline link while queued and not running
	struct list_head group_node;  // rq->cfs_tasks, most recently picked first
	unsigned int on_rq;
	u64 exec_start;		  // task clock at the start of the current interval
	u64 sum_exec_runtime;	  // read without the lock by task_sched_runtime
	u64 vruntime;		  // absolute on a queue, relative in transit
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;  // a group's own queue; null for a task
	unsigned long runnable_weight;
	struct sched_avg avg;
};

// A task's place in its CPU's real-time queue. Being accounted (on_rq)
// and being listed (on_list) differ while a dequeue that saves the place
// keeps the list position.
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;	       // watchdog ticks since the last wake-up
	unsigned long watchdog_stamp;  // jiffies when timeout last counted
	unsigned int time_slice;       // round-robin ticks left
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;  // walk scratch; one level, always null
};

// A deadline reservation (constant-bandwidth server). Parameters in force
// are read through pi_se, which is the entity itself unless a
// priority-inheritance donor lends its own.
struct sched_dl_entity {
	struct rb_node rb_node;	 // deadline tree; RB_CLEAR_NODE while not queued
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;	 // to_ratio(dl_period, dl_runtime)
	u64 dl_density;	 // to_ratio(dl_deadline, dl_runtime)
	s64 runtime;	 // left in the current instance
	u64 deadline;	 // absolute deadline of the current instance
	unsigned int flags;
	unsigned int dl_throttled : 1;
	unsigned int dl_yielded : 1;
	unsigned int dl_non_contending : 1;
	unsigned int dl_overrun : 1;
	struct hrtimer dl_timer;	// replenishment; holds a task reference while armed
	struct hrtimer inactive_timer;	// zero-lag; holds a task reference while armed
	struct sched_dl_entity *pi_se;
};

// Run-delay bookkeeping of a task or a run queue.
struct sched_info {
	unsigned long pcount;  // times switched in
	u64 run_delay;	       // ns spent runnable but waiting
	u64 last_arrival;      // rq clock at the last switch-in
	u64 last_queued;       // rq clock when queued; 0 = not waiting
};

// Last reported user/system split; never decreases (cputime_adjust).
struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

struct task_cputime {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

struct preempt_notifier;
// Called in the switch path of the task that registered the notifier.
struct preempt_ops {
	void (*sched_in)(struct preempt_notifier *notifier, int cpu);
	void (*sched_out)(struct preempt_notifier *notifier, struct task_struct *next);
};
struct preempt_notifier {
	struct hlist_node link;
	struct preempt_ops *ops;
};

// Storage of a task's own CPU mask with the layout of struct cpumask
// (orvek/cpumask.h, checked by the scheduler core); declared apart so that
// the task structure does not pull the bit operations into every user.
struct task_cpumask {
	unsigned long bits[(NR_CPUS + 8 * sizeof(long) - 1) / (8 * sizeof(long))];
};
