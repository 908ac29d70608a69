// Sleepable RCU domains: data structures.
//
// Each srcu_struct is an independent domain whose readers may sleep. A
// domain starts small (every callback on the boot CPU's srcu_data, no node
// tree) and may be converted to a big one with a funnel-locked node tree
// and per-CPU callback lists.
#pragma once

#include <orvek/atomic.h>
#include <orvek/cache.h>
#include <orvek/completion.h>
#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/rcu_segcblist.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/types.h>
#include <orvek/workqueue.h>

struct srcu_node;
struct srcu_struct;

// Per CPU and domain. The reader counters only ever increase; the readers
// of index i are the sum over CPUs of lock count i minus unlock count i.
struct srcu_data {
	unsigned long srcu_lock_count[2];
	unsigned long srcu_unlock_count[2];
	// Below: guarded by lock, on its own cache line.
	spinlock_t lock ____cacheline_aligned;
	struct rcu_segcblist srcu_cblist;
	unsigned long srcu_gp_seq_needed;      // latest grace period requested through this CPU
	unsigned long srcu_gp_seq_needed_exp;  // the same, expedited
	bool srcu_cblist_invoking;	       // a batch of this list is being invoked
	struct timer_list delay_work;	       // queues work after a delay
	struct work_struct work;	       // runs srcu_invoke_callbacks
	struct rcu_head srcu_barrier_head;
	struct srcu_node *mynode;
	unsigned long grpmask;
	int cpu;
	struct srcu_struct *ssp;
};

// One node of a big domain's funnel tree; guarded by lock.
struct srcu_node {
	spinlock_t lock;
	unsigned long srcu_have_cbs[4];
	unsigned long srcu_data_have_cbs[4];  // leaves: CPUs (bit = cpu - grplo) with callbacks
	unsigned long srcu_gp_seq_needed_exp;
	struct srcu_node *srcu_parent;
	int grplo;
	int grphi;
};

struct srcu_struct {
	struct srcu_node *node;	 // NULL while small
	struct srcu_node *level[4];
	int srcu_size_state;
	struct mutex srcu_cb_mutex;  // end of one grace period until its callbacks are scheduled
	spinlock_t lock;	     // guards the fields below unless stated
	struct mutex srcu_gp_mutex;  // serialises the grace-period state machine
	unsigned int srcu_idx;	     // bit 0: the counter pair new readers use
	unsigned long srcu_gp_seq;
	unsigned long srcu_gp_seq_needed;  // phase bits nonzero: not yet initialised
	unsigned long srcu_gp_seq_needed_exp;
	unsigned long srcu_gp_start;	 // jiffies
	unsigned long srcu_last_gp_end;	 // monotonic ns
	unsigned long srcu_size_jiffies;
	unsigned long srcu_n_lock_retries;
	unsigned long srcu_n_exp_nodelay;
	struct srcu_data *sda;
	bool sda_is_static;
	unsigned long srcu_barrier_seq;
	struct mutex srcu_barrier_mutex;
	struct completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	unsigned long reschedule_jiffies;
	unsigned long reschedule_count;
	struct delayed_work work;  // runs process_srcu
};

#define SRCU_SIZE_SMALL 0
#define SRCU_SIZE_ALLOC 1
#define SRCU_SIZE_WAIT_BARRIER 2
#define SRCU_SIZE_WAIT_CALL 3
#define SRCU_SIZE_WAIT_CBS1 4
#define SRCU_SIZE_WAIT_CBS2 5
#define SRCU_SIZE_WAIT_CBS3 6
#define SRCU_SIZE_WAIT_CBS4 7
#define SRCU_SIZE_BIG 8

#define SRCU_STATE_IDLE 0
#define SRCU_STATE_SCAN1 1
#define SRCU_STATE_SCAN2 2

// A statically defined domain: per-CPU data in static storage, needed
// marked uninitialised, and a work item without a function. It is set up
// on first update-side use, and usable before srcu_init.
#define __SRCU_STRUCT_INIT(name, pcpu_name)                                                       \
	{                                                                                         \
		.node = nullptr, .level = {}, .srcu_size_state = SRCU_SIZE_SMALL,                 \
		.srcu_cb_mutex = __MUTEX_INITIALIZER(name.srcu_cb_mutex),                         \
		.lock = __SPIN_LOCK_UNLOCKED(name.lock),                                          \
		.srcu_gp_mutex = __MUTEX_INITIALIZER(name.srcu_gp_mutex), .srcu_idx = 0,          \
		.srcu_gp_seq = 0, .srcu_gp_seq_needed = ~0UL, .srcu_gp_seq_needed_exp = 0,        \
		.srcu_gp_start = 0, .srcu_last_gp_end = 0, .srcu_size_jiffies = 0,                \
		.srcu_n_lock_retries = 0, .srcu_n_exp_nodelay = 0, .sda = &pcpu_name,             \
		.sda_is_static = false, .srcu_barrier_seq = 0,                                    \
		.srcu_barrier_mutex = __MUTEX_INITIALIZER(name.srcu_barrier_mutex),               \
		.srcu_barrier_completion = COMPLETION_INITIALIZER(name.srcu_barrier_completion), \
		.srcu_barrier_cpu_cnt = ATOMIC_INIT(0), .reschedule_jiffies = 0,                  \
		.reschedule_count = 0, .work = __DELAYED_WORK_INITIALIZER(name.work, nullptr, 0), \
	}

#define __DEFINE_SRCU(name, qualifier)                                        \
	static DEFINE_PER_CPU(struct srcu_data, name##_srcu_data);            \
	qualifier struct srcu_struct name = __SRCU_STRUCT_INIT(name, name##_srcu_data)
#define DEFINE_SRCU(name) __DEFINE_SRCU(name, )
#define DEFINE_STATIC_SRCU(name) __DEFINE_SRCU(name, static)
