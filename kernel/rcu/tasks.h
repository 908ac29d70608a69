// Tasks RCU flavours: the generic machine's state.
//
// Locking: each rcu_tasks_percpu lock (raw, interrupts off) guards its
// cblist; cbs_gbl_lock guards the queue-shape fields and is taken alone or
// after a queue lock has been released, never inside one. Shape changes
// publish percpu_enqueue_lim last with a release store; readers load it
// and percpu_dequeue_lim with acquire loads.
#pragma once

#include <orvek/cache.h>
#include <orvek/completion.h>
#include <orvek/rcupdate_wait.h>
#include <orvek/wait.h>
#include <orvek/irq_work.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/rcu_segcblist.h>
#include <orvek/spinlock.h>
#include <orvek/workqueue.h>

struct rcu_tasks;

struct rcu_tasks_percpu {
	struct rcu_segcblist cblist;
	raw_spinlock_t lock ____cacheline_aligned;
	unsigned long rtp_jiffies;	    // jiffy of the contention count below
	unsigned long rtp_n_lock_retries;   // contended enqueues in that jiffy
	struct work_struct rtp_work;	    // invokes this queue's callbacks
	struct irq_work rtp_irq_work;	    // wakes the grace-period kthread
	struct rcu_head barrier_q_head;
	struct list_head rtp_blkd_tasks;    // trace flavour: readers blocked here
	int cpu;
	struct rcu_tasks *rtpp;
};

typedef void (*rcu_tasks_gp_func_t)(struct rcu_tasks *rtp);
typedef void (*pregp_func_t)(struct list_head *hop);
typedef void (*pertask_func_t)(struct task_struct *t, struct list_head *hop);
typedef void (*postscan_func_t)(struct list_head *hop);
typedef void (*holdouts_func_t)(struct list_head *hop, bool ndrpt, bool *frptp);
typedef void (*postgp_func_t)(struct rcu_tasks *rtp);

struct rcu_tasks {
	// Where the kthread waits for callbacks. A wait queue stands in for
	// the rcuwait of the update-side services until that header merges.
	struct wait_queue_head cbs_wait;
	raw_spinlock_t cbs_gbl_lock;
	struct mutex tasks_gp_mutex;  // serialises grace periods
	int gp_state;
	int gp_sleep;
	int init_fract;
	unsigned long gp_jiffies;
	unsigned long gp_start;
	unsigned long tasks_gp_seq;
	unsigned long n_ipis;
	unsigned long n_ipis_fails;
	struct task_struct *kthread_ptr;
	rcu_tasks_gp_func_t gp_func;
	pregp_func_t pregp_func;
	pertask_func_t pertask_func;
	postscan_func_t postscan_func;
	holdouts_func_t holdouts_func;
	postgp_func_t postgp_func;
	call_rcu_func_t call_func;
	struct rcu_tasks_percpu *rtpcpu;
	int percpu_enqueue_shift;
	int percpu_enqueue_lim;
	int percpu_dequeue_lim;
	unsigned long percpu_dequeue_gpseq;  // normal-RCU cookie before dequeuing shrinks
	bool cb_adjust;			     // adaptive queuing is on (rcu_task_cb_adjust)
	struct mutex barrier_q_mutex;
	atomic_t barrier_q_count;
	struct completion barrier_q_completion;
	unsigned long barrier_q_seq;
	const char *name;
	const char *kname;
};

__BEGIN_DECLS
// Queue-shape parameters (rcupdate.*).
extern int rcu_task_enqueue_lim;
extern int rcu_task_contend_lim;
extern int rcu_task_collapse_lim;

// CPU number >> shift selects the enqueue queue; lim queues are used.
int rcu_tasks_queue_shift(unsigned int ncpus, int lim);
void cblist_init_generic(struct rcu_tasks *rtp);
// Under rtpcp->lock: counts a contended enqueue; true when queuing must
// widen to one queue per CPU.
bool rcu_tasks_note_contention(struct rcu_tasks *rtp, struct rcu_tasks_percpu *rtpcp);
void rcu_tasks_widen_queues(struct rcu_tasks *rtp);
// Bit 0: callbacks exist; bit 1: a grace period is needed. Also runs the
// two stages of the collapse back to CPU 0's queue.
int rcu_tasks_need_gpcb(struct rcu_tasks *rtp);
__END_DECLS

__BEGIN_DECLS
// The work function of a queue's rtp_work (tasks.cpp).
void rcu_tasks_invoke_cbs_wq(struct work_struct *wp);
__END_DECLS
