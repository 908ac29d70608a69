// Tree RCU internals: the global state, the combining tree of rcu_node
// structures and the per-CPU rcu_data.
//
// Locking: each rcu_node's lock (always with interrupts off) guards the
// node's fields except the expedited ones (exp_lock, exp_poll_lock). Lock
// order: ofl_lock -> leaf lock; child node -> parent node; fqslock of a
// child -> fqslock of its parent (try-locks only) -> root lock. A CPU's
// cpu_no_qs, core_needs_qs, gp_seq and gpwrap change only on that CPU or
// under its leaf lock.
#pragma once

#include <orvek/atomic.h>
#include <orvek/cache.h>
#include <orvek/compiler.h>
#include <orvek/irq_work.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/rcu_segcblist.h>
#include <orvek/rcupdate.h>
#include <orvek/rcupdate_trace.h>
#include <orvek/rcupdate_wait.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

#include "rcu.h"

struct softirq_action;

// Compiled shape: at most three levels, 64 children per inner node, 16
// CPUs per leaf by default, for up to NR_CPUS (8192) CPU ids.
#define RCU_FANOUT 64
#define RCU_FANOUT_LEAF 16
#define RCU_NUM_LVLS 3
#define RCU_MAX_LVLS 4
#define RCU_NUM_NODES 521  // 1 + 8 + 512 for 8192 CPUs
#define RCU_NR_CPUS 8192

// gp_flags bits.
#define RCU_GP_FLAG_INIT 0x1  // a new grace period is requested
#define RCU_GP_FLAG_FQS 0x2   // force a quiescent-state scan now
#define RCU_GP_FLAG_OVLD 0x4  // callback overload: scan at once

// gp_state values.
#define RCU_GP_IDLE 0
#define RCU_GP_WAIT_GPS 1
#define RCU_GP_DONE_GPS 2
#define RCU_GP_ONOFF 3
#define RCU_GP_INIT 4
#define RCU_GP_WAIT_FQS 5
#define RCU_GP_DOING_FQS 6
#define RCU_GP_CLEANUP 7
#define RCU_GP_CLEANED 8

// The already-completed polled cookie: never a valid snapshot.
#define RCU_GET_STATE_COMPLETED 0x1

struct rcu_exp_work {
	unsigned long rew_s;
	struct work_struct rew_work;
};

struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;         // the grace period this node has seen start or end
	unsigned long gp_seq_needed;  // furthest grace period requested through this node
	unsigned long completedqs;    // last grace period whose quiescent states all arrived
	unsigned long qsmask;	      // children/CPUs still owing a quiescent state
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;  // leaf: CPUs online now
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long cbovldmask;
	unsigned long ffmask;
	unsigned long grpmask;	// this node's bit in its parent's masks
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;
	bool wait_blkd_tasks;
	struct rcu_node *parent;
	struct list_head blkd_tasks;  // tasks preempted inside read-side sections
	struct list_head *gp_tasks;
	struct list_head *exp_tasks;
	struct mutex boost_kthread_mutex;  // no priority boosting: only initialised
	unsigned long n_boosts;
	raw_spinlock_t fqslock __cacheline_aligned;
	spinlock_t exp_lock __cacheline_aligned;
	unsigned long exp_seq_rq;
	struct wait_queue_head exp_wq[4];
	struct rcu_exp_work rew;
	bool exp_need_flush;
	raw_spinlock_t exp_poll_lock;
	unsigned long exp_seq_poll_rq;	// pending polled-expedited cookie; 1 when none
	struct work_struct exp_poll_wq;
} __cacheline_aligned;

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_data {
	unsigned long gp_seq;  // this CPU's view of the grace period
	unsigned long gp_seq_needed;
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;  // gp_seq may be a quarter of the counter space behind
	bool cpu_started;
	struct rcu_node *mynode;
	unsigned long grpmask;	// this CPU's bit in mynode's masks
	unsigned long ticks_this_gp;
	struct irq_work defer_qs_iw;
	bool defer_qs_iw_pending;
	struct work_struct strict_work;
	struct rcu_segcblist cblist;
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_force_qs_snap;
	long blimit;
	int dynticks_snap;
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	bool rcu_forced_tick;
	bool rcu_forced_tick_exp;
	unsigned long barrier_seq_snap;
	struct rcu_head barrier_head;
	int exp_dynticks_snap;
	struct task_struct *rcu_cpu_kthread_task;
	unsigned int rcu_cpu_kthread_status;
	char rcu_cpu_has_work;
	unsigned long rcuc_activity;
	unsigned int softirq_snap;
	struct irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;
	unsigned long last_sched_clock;
	int cpu;
} __cacheline_aligned;

struct rcu_state {
	struct rcu_node node[RCU_NUM_NODES];  // breadth first, root first
	struct rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus;
	int n_online_cpus;
	unsigned long gp_seq;  // written only by the grace-period kthread (or at boot)
	unsigned long gp_max;
	struct task_struct *gp_kthread;
	struct wait_queue_head gp_wq;
	short gp_flags;
	short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	unsigned long gp_seq_polled;  // guarded by the root lock (single-threaded before rcu_init)
	unsigned long gp_seq_polled_snap;
	unsigned long gp_seq_polled_exp_snap;
	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	unsigned long barrier_sequence;
	raw_spinlock_t barrier_lock;
	struct mutex exp_mutex;
	struct mutex exp_wake_mutex;
	unsigned long expedited_sequence;
	atomic_t expedited_need_qs;
	struct wait_queue_head expedited_wq;
	int ncpus_snap;
	u8 cbovld;
	u8 cbovldnext;
	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	int nr_fqs_jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	const char *name;
	char abbr;
	raw_spinlock_t ofl_lock __cacheline_aligned;
	int nocb_is_setup;
};

// ---- Geometry of the combining tree ----

struct rcu_geom {
	// Inputs (fanout_leaf and the three delays are also outputs).
	unsigned int nr_cpu_ids;
	int fanout_leaf;
	bool fanout_exact;
	unsigned long jiffies_till_first_fqs;  // ULONG_MAX: compute
	unsigned long jiffies_till_next_fqs;   // ULONG_MAX: compute
	unsigned long jiffies_till_sched_qs;   // ULONG_MAX: compute
	// Outputs.
	unsigned long jiffies_to_sched_qs;
	bool sched_qs_calculated;  // print the calculated value
	bool adjusted;		   // shape differs from the static one
	bool bad_fanout_leaf;	   // fanout_leaf was reset to 16
	bool too_many_cpus;	   // nr_cpu_ids exceeded the capacity
	int num_lvls;
	int num_lvl[RCU_NUM_LVLS];  // nodes per level, root first
	int num_nodes;
};

// Where one node sits in the tree.
struct rcu_geom_node {
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;
	unsigned long grpmask;
	int parent;  // index into the node array; -1 at the root
};

__BEGIN_DECLS
// Computes the tree's shape and the scan delays from g's inputs.
void rcu_geometry_compute(struct rcu_geom *g);
// Lays out g->num_nodes nodes breadth first; -EINVAL if the number of
// levels is out of range.
int rcu_geometry_layout(const struct rcu_geom *g, struct rcu_geom_node *nodes);
__END_DECLS

__BEGIN_DECLS
extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);
extern struct workqueue_struct *rcu_gp_wq;
extern struct workqueue_struct *rcu_par_gp_wq;
// The tree's shape, written once by rcu_init_geometry; SRCU's node trees
// use it too.
extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS];
extern int rcu_num_nodes;
extern int rcu_fanout_leaf;  // rcutree.rcu_fanout_leaf

bool rcu_init_invoked(void);
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp);
int rcu_pm_notify(void *self, unsigned long action, void *hcpu);

// tree.cpp
void rcu_poll_gp_seq_start(unsigned long *snap);
void rcu_poll_gp_seq_end(unsigned long *snap);
void rcu_poll_gp_seq_start_unlocked(unsigned long *snap);
void rcu_poll_gp_seq_end_unlocked(unsigned long *snap);
void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp);
void invoke_rcu_core(void);
extern bool use_softirq;
extern long blimit;
extern long qhimark;
extern long qlowmark;
extern long qovld_calc;
extern int rcu_divisor;
extern long rcu_resched_ns;
extern int kthread_prio;
extern int gp_preinit_delay;
extern int gp_init_delay;
extern int gp_cleanup_delay;
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_to_sched_qs;
extern bool rcu_kick_kthreads;
extern int rcu_scheduler_fully_active;
extern atomic_t *rcu_gp_slow_suppress;

// tree_gp.cpp: the grace-period kthread and quiescent-state reporting.
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req);
void rcu_gp_kthread_wake(void);
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp);
bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp);
void note_gp_changes(struct rcu_data *rdp);
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags);
void rcu_check_quiescent_state(struct rcu_data *rdp);
void rcu_force_quiescent_state(void);
void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf);
void rcu_iw_handler(struct irq_work *iwp);
int rcu_jiffies_till_stall_check(void);
int rcu_spawn_gp_kthread(void);

// tree_cb.cpp: core processing, callback invocation and rcu_barrier.
void rcu_core(void);
void rcu_core_si(struct softirq_action *h);
int rcu_spawn_core_kthreads(void);
void rcu_barrier_entrain(struct rcu_data *rdp);

// tree_plugin.cpp: preemptible readers.
bool rcu_preempt_has_tasks(struct rcu_node *rnp);
bool rcu_preempt_blocked_readers_cgp(struct rcu_node *rnp);
void rcu_preempt_check_blocked_tasks(struct rcu_node *rnp);
bool rcu_preempt_need_deferred_qs(struct task_struct *t);
void rcu_qs(void);

// tree_exp.cpp: expedited grace periods.
void rcu_report_exp_rdp(struct rcu_data *rdp);
void rcu_report_exp_rnp_done(struct rcu_node *rnp);
int rcu_exp_jiffies_till_stall_check(void);

// tree_stall.cpp: stall detection and diagnostics.
void rcu_check_cpu_stall(struct rcu_data *rdp);
void dump_blkd_tasks(struct rcu_node *rnp, int ncheck);
void show_rcu_gp_kthreads(void);
void rcu_read_unlock_special(struct task_struct *t);
void strict_work_handler(struct work_struct *work);


// kvfree.cpp: kvfree_rcu batching.
void kfree_rcu_batch_init(void);
void kfree_rcu_scheduler_running(void);
struct shrinker;
struct shrink_control;
unsigned long kfree_rcu_shrink_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long kfree_rcu_shrink_scan(struct shrinker *shrink, struct shrink_control *sc);

// update.cpp
void rcupdate_announce_bootup_oddness(void);
void rcu_early_boot_tests(void);
void rcu_test_sync_prims(void);
__END_DECLS

// Tasks RCU's quiescent state of t at a context switch or a voluntary
// rescheduling point: a voluntary switch ends t's holdout. The trace
// flavour's hook has work only for a task inside its reader or asked to
// report.
static inline void rcu_tasks_qs(struct task_struct *t, bool preempt)
{
	if (!preempt && READ_ONCE(t->rcu_tasks_holdout))
		WRITE_ONCE(t->rcu_tasks_holdout, false);
	if (READ_ONCE(t->trc_reader_nesting) || READ_ONCE(t->trc_reader_special.b.need_qs))
		rcu_tasks_trace_qs(t);
}
