// Scheduler internals shared by the files of kernel/sched: the run queue,
// the class interface, the run-queue lock protocol and the helpers every
// class uses.
//
// Locking: every field of struct rq and of the class run queues embedded in
// it is guarded by rq->__lock, taken with interrupts disabled, unless the
// field says otherwise. Lock order: p->pi_lock, then run-queue locks in
// ascending CPU number.
#pragma once

#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/list.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/rbtree.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>

#include <orvek/bitmap.h>
#include <orvek/irq_work.h>
#include <orvek/plist.h>
#include <orvek/rcupdate.h>
#include <orvek/rcuwait.h>
#include <orvek/stop_machine.h>

#include "arith.h"
#include "balance_rules.h"
#include "cpudeadline.h"
#include "cpupri.h"
#include "deadline_rules.h"
#include "features.h"

#define PREEMPT_NEED_RESCHED_BIT 0x80000000u

// ---- class run queues ----
struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;  // never decreases
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct sched_avg avg;
	struct {
		raw_spinlock_t lock;  // taken without the rq lock by remote removers
		int nr;
		unsigned long load_avg;
		unsigned long util_avg;
		unsigned long runnable_avg;
	} removed;
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;
	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
	int idle;
	u64 throttled_pelt_idle;
	u64 throttled_clock_pelt_time;
};

// One real-time queue per CPU: a list per effective priority 0..99 and a
// bitmap of the non-empty ones. Bit MAX_RT_PRIO stays set so that a
// search of an empty array stops there.
struct rt_prio_array {
	DECLARE_BITMAP(bitmap, MAX_RT_PRIO + 1);
	struct list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	struct {
		int curr;  // most urgent queued task; MAX_RT_PRIO - 1 when empty
		int next;  // most urgent pushable task; MAX_RT_PRIO - 1 when none
	} highest_prio;
	unsigned int rt_nr_migratory;
	unsigned int rt_nr_total;
	int overloaded;	 // this CPU is in rd->rto_mask
	struct plist_head pushable_tasks;
	int rt_queued;	// the queue's tasks are counted in rq->nr_running
	// Guarded by rt_runtime_lock (taken inside the rq lock).
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;	 // RUNTIME_INF: unlimited (the CPU is offline)
	raw_spinlock_t rt_runtime_lock;
};

struct dl_rq {
	struct rb_root_cached root;  // by deadline; equal deadlines after existing ones
	unsigned int dl_nr_running;
	struct {
		u64 curr;  // leftmost queued deadline; 0 when empty
		u64 next;  // leftmost pushable deadline
	} earliest_dl;
	unsigned int dl_nr_migratory;
	int overloaded;	 // this CPU is in rd->dlo_mask
	struct rb_root_cached pushable_dl_tasks_root;
	u64 running_bw;	 // active utilisation: queued or not yet past zero-lag
	u64 this_bw;	 // every deadline task that belongs to this CPU
	u64 extra_bw;	 // what reclaiming tasks may use beyond their own
	u64 bw_ratio;	 // inverse of the reclaimable fraction, RATIO_SHIFT bits
};

// Admitted deadline bandwidth of a root domain; guarded by lock.
struct dl_bw {
	raw_spinlock_t lock;
	u64 bw;	 // per-CPU limit; all ones for none
	u64 total_bw;
};

// State shared by the CPUs of one partition. References: one per attached
// run queue plus temporary holders; freed after an RCU grace period.
struct root_domain {
	atomic_t refcount;
	atomic_t rto_count;
	struct rcu_head rcu;
	cpumask_var_t span;
	cpumask_var_t online;
	int overload;
	int overutilized;
	cpumask_var_t dlo_mask;
	atomic_t dlo_count;
	struct dl_bw dl_bw;
	struct cpudl cpudl;
	u64 visit_gen;	// dl_generation of the last pass over this domain
	struct irq_work rto_push_work;
	raw_spinlock_t rto_lock;
	int rto_loop;	// under rto_lock
	int rto_cpu;	// under rto_lock; -1 while no push chain runs
	atomic_t rto_loop_next;
	atomic_t rto_loop_start;
	cpumask_var_t rto_mask;
	struct cpupri cpupri;
	unsigned long max_cpu_capacity;
};

struct rq;
struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

// Clock-update flags (rq->clock_update_flags).
#define RQCF_SKIP_WANTED 0x01u
#define RQCF_ACT_SKIP 0x02u
#define RQCF_UPDATED 0x04u

struct rq {
	raw_spinlock_t __lock;
	unsigned int nr_running;
	unsigned long last_blocked_load_update_tick;
	unsigned int has_blocked_load;
	call_single_data_t nohz_csd;
	unsigned int nohz_tick_stopped;
	atomic_t nohz_flags;		 // atomic
	unsigned int ttwu_pending;	 // written by the wake-list path
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	struct list_head leaf_cfs_rq_list;
	struct list_head *tmp_alone_branch;
	unsigned long nr_uninterruptible;  // only the sum over CPUs means anything
	struct task_struct *curr;  // published under RCU
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	unsigned long lost_idle_time;
	u64 clock_pelt_idle;
	u64 clock_idle;
	atomic_t nr_iowait;  // atomic
	u64 last_seen_need_resched_ns;
	int ticks_without_resched;
	struct balance_callback *balance_callback;
	int cpu;
	int online;
	struct list_head cfs_tasks;
	struct sched_avg avg_rt;
	struct sched_avg avg_dl;
	u64 idle_stamp;
	u64 avg_idle;
	unsigned long wake_stamp;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;
	u64 prev_steal_time;
	unsigned long calc_load_update;
	long calc_load_active;
	call_single_data_t hrtick_csd;
	struct hrtimer hrtick_timer;
	ktime_t hrtick_time;
	struct sched_info rq_sched_info;
	u64 rq_cpu_time;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	unsigned int nr_pinned;
	unsigned int idle_balance;
	// ---- scheduling classes, domains and affinity ----
	struct root_domain *rd;	 // rq lock to change; readers hold RCU
	struct sched_domain *sd;  // lowest domain; RCU-published
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	int push_busy;	// a stopper push of curr is pending
	struct cpu_stop_work push_work;
	struct rcuwait hotplug_wait;  // the hotplug thread waiting for an empty queue
	int membarrier_state;  // copy of the running address space's; this CPU writes
	// ---- address spaces (mm) ----
	// The lazily held address space a switch left behind; dropped by
	// finish_task_switch once the old task is off the CPU.
	struct mm_struct *prev_mm;
	// ---- fair active balancing ----
	int active_balance;  // a stopper push is queued; rq lock to set, the stopper clears
	int push_cpu;	     // where that push goes; rq lock
	struct cpu_stop_work active_balance_work;
	// ---- idle balancing of tickless CPUs ----
	// Kick flags handed from the kick handler to the softirq; this CPU only.
	unsigned int nohz_idle_balance;
};

extern "C" {
DECLARE_PER_CPU(struct rq, runqueues);
}
#define cpu_rq(cpu) (&per_cpu(runqueues, (cpu)))
#define this_rq() raw_cpu_ptr(&runqueues)
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

// ---- the class interface ----
struct affinity_context;
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int cpu, int flags);
	struct task_struct *(*pick_task)(struct rq *rq);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *rq, struct task_struct *p);
	void (*set_cpus_allowed)(struct task_struct *p, struct affinity_context *ctx);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *rq, struct task_struct *p);
	void (*switched_to)(struct rq *rq, struct task_struct *p);
	void (*prio_changed)(struct rq *rq, struct task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *p);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p);
} __aligned(32);

// The five tables lie adjacent in this order in their own section (see
// the linker script); a class ranks above another when it lies earlier.
#define DEFINE_SCHED_CLASS(name) \
	extern "C" const struct sched_class name##_sched_class __aligned(32) __section("__" #name "_sched_class")

__BEGIN_DECLS
extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;
extern const struct sched_class __sched_class_highest[];
extern const struct sched_class __sched_class_lowest[];
__END_DECLS

#define sched_class_above(a, b) ((a) < (b))
#define for_class_range(class, _from, _to) for (class = (_from); class < (_to); class++)
#define for_each_class(class) for_class_range(class, __sched_class_highest, __sched_class_lowest)

// Enqueue, dequeue flags.
#define ENQ_WAKEUP 0x01
#define ENQ_RESTORE 0x02
#define ENQ_MOVE 0x04
#define ENQ_NOCLOCK 0x08
#define ENQ_HEAD 0x10
#define ENQ_REPLENISH 0x20
#define ENQ_MIGRATED 0x40
#define DEQ_SLEEP 0x01
#define DEQ_SAVE 0x02
#define DEQ_MOVE 0x04
#define DEQ_NOCLOCK 0x08

#define RETRY_TASK ((struct task_struct *)-1UL)

// ---- tunables ----
__BEGIN_DECLS
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_idle_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_child_runs_first;
extern unsigned int sysctl_sched_migration_cost;
extern unsigned int sched_nr_latency;
extern unsigned int sysctl_sched_tunable_scaling;
extern struct balance_callback balance_push_callback;
__END_DECLS

// Switches one of the scheduler's keys. Key tests read the enable count
// until the code patcher exists, and the static-key service's switch is
// not built yet (temporary: its static_key_enable/disable replace this).
static inline void sched_key_set(struct static_key *key, bool on)
{
	atomic_set(&key->enabled, on ? 1 : 0);
}

// ---- small task helpers ----
static inline int task_on_cpu_raw(const struct task_struct *p)
{
	return READ_ONCE(p->on_cpu);
}
static inline int task_on_rq_queued_raw(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == ONRQ_QUEUED;
}
static inline unsigned int __task_cpu(const struct task_struct *p)
{
	return READ_ONCE(p->thread_info.cpu);
}
static inline bool task_current(const struct rq *rq, const struct task_struct *p)
{
	return rq->curr == p;
}
static inline bool task_has_idle_policy(const struct task_struct *p)
{
	return p->policy == SCHED_IDLE;
}
static inline bool test_tsk_need_resched_raw(const struct task_struct *p)
{
	return __atomic_load_n(&p->thread_info.flags, __ATOMIC_RELAXED) & (1UL << TF_NEED_RESCHED);
}
static inline void set_tsk_thread_flag_bit(struct task_struct *p, int bit)
{
	__atomic_fetch_or(&p->thread_info.flags, 1UL << bit, __ATOMIC_SEQ_CST);
}
static inline void clear_tsk_thread_flag_bit(struct task_struct *p, int bit)
{
	__atomic_fetch_and(&p->thread_info.flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}
static inline const struct cpumask *task_cpus_mask(const struct task_struct *p)
{
	return (const struct cpumask *)&p->cpus_mask;
}

// ---- per-CPU preemption counter ----
extern "C" {
DECLARE_PER_CPU(unsigned int, __preempt_count);
}
// Every access is one %gs-relative instruction: a task preempted between
// finding "its" CPU's copy and using it could run on another CPU by then
// and change the count of a CPU it no longer runs on.
#ifdef ORVEK_HOST_TEST
static inline unsigned int preempt_count_raw(void)
{
	return READ_ONCE(*raw_cpu_ptr(&__preempt_count));
}
static inline void preempt_set_need_resched_bit(void)
{
	*raw_cpu_ptr(&__preempt_count) &= ~PREEMPT_NEED_RESCHED_BIT;
}
static inline void preempt_clear_need_resched_bit(void)
{
	*raw_cpu_ptr(&__preempt_count) |= PREEMPT_NEED_RESCHED_BIT;
}
#else
static inline unsigned int preempt_count_raw(void)
{
	unsigned int v;
	asm volatile("movl %%gs:__preempt_count_gs_offset, %0" : "=r"(v));
	return v;
}
static inline void preempt_set_need_resched_bit(void)
{
	// Clearing bit 31 records a pending reschedule.
	asm volatile("andl %0, %%gs:__preempt_count_gs_offset" : : "ri"(~PREEMPT_NEED_RESCHED_BIT) : "memory", "cc");
}
static inline void preempt_clear_need_resched_bit(void)
{
	asm volatile("orl %0, %%gs:__preempt_count_gs_offset" : : "ri"(PREEMPT_NEED_RESCHED_BIT) : "memory", "cc");
}
#endif
// Callers have interrupts off (the switch and CPU start-up).
static inline void preempt_count_set_keep_resched(unsigned int count)
{
	unsigned int *pc = raw_cpu_ptr(&__preempt_count);
	*pc = (*pc & PREEMPT_NEED_RESCHED_BIT) | count;
}


// ---- load tracking (pelt.cpp) ----
#define SCHED_CAPACITY_SCALE 1024UL
#define LA_UPDATE_GROUP 0x1
#define LA_SKIP_AGE 0x2
#define LA_ATTACH 0x4
#define LA_DETACH 0x8

struct affinity_context {
	const struct cpumask *new_mask;
	unsigned int flags;
};

// Change flags of an allowed set (affinity_context.flags).
#define AFFINITY_CHECK 0x01		// refuse for PFL_NO_SETAFFINITY tasks
#define AFFINITY_MIGRATE_DISABLE 0x02	// switch-out: only cpus_ptr changes
#define AFFINITY_MIGRATE_ENABLE 0x04	// cpus_ptr goes back to cpus_mask
#define AFFINITY_USER 0x08		// from user space

__BEGIN_DECLS
int __update_load_avg_blocked_se(u64 now, struct sched_entity *se);
int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se);
int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq);
int update_rt_rq_load_avg(u64 now, struct rq *rq, int running);
int update_dl_rq_load_avg(u64 now, struct rq *rq, int running);
void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
void enqueue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
void dequeue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
void remove_entity_load_avg(struct sched_entity *se);
void attach_entity_cfs_rq(struct sched_entity *se);
void detach_entity_cfs_rq(struct sched_entity *se);
void update_idle_cfs_rq_clock_pelt(struct cfs_rq *cfs_rq);
bool list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq);
u32 task_util_est_value(struct task_struct *p);
void util_est_update(struct cfs_rq *cfs_rq, struct task_struct *p, int task_sleep);
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int sched_balance_newidle(struct rq *this_rq, struct rq_flags *rf);
void sched_balance_seed(void);
void set_cpus_allowed_common(struct task_struct *p, struct affinity_context *ctx);
extern unsigned long calc_load_update;
extern atomic_long_t calc_load_tasks;
__END_DECLS

// ---- the run-queue lock protocol ----
__BEGIN_DECLS
void raw_spin_rq_lock_nested(struct rq *rq, int subclass);
bool raw_spin_rq_trylock(struct rq *rq);
void raw_spin_rq_unlock(struct rq *rq);
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void update_rq_clock(struct rq *rq);
void rq_clock_warn_stale(void);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq));
void set_load_weight(struct task_struct *p, bool update_load);
void __sched_fork(unsigned long clone_flags, struct task_struct *p);
void sched_init_granularity(void);
void init_cfs_rq(struct cfs_rq *cfs_rq);
void init_rt_rq(struct rt_rq *rt_rq);
void init_dl_rq(struct dl_rq *dl_rq);
void init_sched_fair_class(void);
void calc_global_load_tick(struct rq *rq);
long calc_load_fold_active(struct rq *rq, long adjust);
void hrtick_start(struct rq *rq, u64 delay);
void sched_clock_init_late_hook(void);
void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next);
void init_entity_runnable_average(struct sched_entity *se);
void post_init_entity_util_avg(struct task_struct *p);
void reweight_task(struct task_struct *p, int prio);
void update_idle_pelt_clocks(struct rq *rq);
int sched_dynamic_mode(const char *str);
void sched_dynamic_update(int mode);
void __schedule_bug(struct task_struct *prev);
__END_DECLS

static inline void rq_pin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ONCE(rq->balance_callback && rq->balance_callback != &balance_push_callback,
		  "rq->balance_callback && rq->balance_callback != &balance_push_callback");
}
static inline void rq_unpin_lock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}
// Restores what rq_unpin_lock saved: a clock updated before the lock was
// dropped stays updated (rq_pin_lock would forget it).
static inline void rq_repin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

static inline void raw_spin_rq_lock(struct rq *rq)
{
	raw_spin_rq_lock_nested(rq, 0);
}
static inline unsigned long _raw_spin_rq_lock_irqsave(struct rq *rq)
{
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_rq_lock(rq);
	return flags;
}

static inline void rq_lock(struct rq *rq, struct rq_flags *rf)
{
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}
static inline void rq_lock_irq(struct rq *rq, struct rq_flags *rf)
{
	local_irq_disable();
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}
static inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf)
{
	rf->flags = _raw_spin_rq_lock_irqsave(rq);
	rq_pin_lock(rq, rf);
}
static inline void rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}
static inline void rq_unlock_irq(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	local_irq_enable();
}
static inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	local_irq_restore(rf->flags);
}
static inline void __task_rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}
static inline void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

static inline u64 rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags < RQCF_ACT_SKIP)
		rq_clock_warn_stale();
	return rq->clock;
}
static inline u64 rq_clock_task(struct rq *rq)
{
	if (rq->clock_update_flags < RQCF_ACT_SKIP)
		rq_clock_warn_stale();
	return rq->clock_task;
}
static inline void rq_clock_skip_update(struct rq *rq)
{
	rq->clock_update_flags |= RQCF_SKIP_WANTED;
}
static inline u64 rq_clock_pelt(struct rq *rq)
{
	return rq->clock_pelt - rq->lost_idle_time;
}

static inline void add_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running += count;
}
static inline void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

static inline void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	prev->sched_class->put_prev_task(rq, prev);
}
static inline void set_next_task(struct rq *rq, struct task_struct *next)
{
	next->sched_class->set_next_task(rq, next, false);
}

// Run-delay bookkeeping (also the scheduler statistics' run delay).
static inline void sched_info_enqueue(struct rq *rq, struct task_struct *p)
{
	if (!p->sched_info.last_queued)
		p->sched_info.last_queued = rq_clock(rq);
}
static inline void sched_info_dequeue(struct rq *rq, struct task_struct *p)
{
	if (p->sched_info.last_queued) {
		u64 delta = rq_clock(rq) - p->sched_info.last_queued;
		p->sched_info.last_queued = 0;
		p->sched_info.run_delay += delta;
		rq->rq_sched_info.run_delay += delta;
	}
}

static inline bool sched_fair_runnable(struct rq *rq)
{
	return rq->cfs.nr_running > 0;
}

static inline struct task_struct *task_of(struct sched_entity *se)
{
	WARN_ONCE(se->my_q, "!entity_is_task(se)");
	return container_of(se, struct task_struct, se);
}

#define MAX_DL_PRIO 0

// task_struct.migration_flags: a stopper push found the task
// migration-disabled; push it when it enables migration again.
#define MDF_PUSH 0x01

// The default round-robin slice: 100 ms, in jiffies of 1 ms.
#define RR_TIMESLICE_MS 100

// Deferred output (safe under the run-queue lock), printed once per boot.
#define printk_deferred_once(fmt, ...)                    \
	({                                                \
		static bool __printed;                    \
		if (!__printed) {                         \
			__printed = true;                 \
			printk_deferred(fmt, ##__VA_ARGS__); \
		}                                         \
	})

struct ctl_table;
struct sched_attr;

// ---- priorities of the real-time and deadline classes ----
static inline bool dl_prio(int prio)
{
	return prio < 0;
}
static inline bool rt_prio(int prio)
{
	return prio < MAX_RT_PRIO;
}
static inline bool dl_task(const struct task_struct *p)
{
	return dl_prio(p->prio);
}
static inline bool rt_task_prio(const struct task_struct *p)
{
	return rt_prio(p->prio);
}
static inline bool task_has_dl_policy(const struct task_struct *p)
{
	return dl_policy((int)p->policy);
}
static inline bool task_has_rt_policy(const struct task_struct *p)
{
	return rt_policy((int)p->policy);
}
static inline bool dl_entity_is_special(const struct sched_dl_entity *dl_se)
{
	return dl_se->flags & SCHED_FLAG_SUGOV;
}
static inline bool is_dl_boosted(const struct sched_dl_entity *dl_se)
{
	return dl_se->pi_se != dl_se;
}
// a runs before b: b is not special and a is, or a's deadline is earlier.
static inline bool dl_entity_preempt(const struct sched_dl_entity *a, const struct sched_dl_entity *b)
{
	return dl_entity_is_special(a) || dl_time_before(a->deadline, b->deadline);
}
static inline bool is_migration_disabled(const struct task_struct *p)
{
	return p->migration_disabled;
}
static inline int cpu_of(const struct rq *rq)
{
	return rq->cpu;
}

// ---- real-time bandwidth (rt.cpp) ----
struct rt_bandwidth {
	raw_spinlock_t rt_runtime_lock;
	ktime_t rt_period;
	u64 rt_runtime;
	struct hrtimer rt_period_timer;
	unsigned int rt_period_active;
};

__BEGIN_DECLS
extern struct rt_bandwidth def_rt_bandwidth;
extern unsigned int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern int sysctl_sched_rr_timeslice;
extern int sched_rr_timeslice;
void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime);
void init_sched_rt_class(void);
bool sched_rt_bandwidth_account(struct rt_rq *rt_rq);
void rto_push_irq_work_func(struct irq_work *work);
int sched_rt_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sched_rr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// ---- deadline class (deadline.cpp) ----
void __setparam_dl(struct task_struct *p, const struct sched_attr *attr);
void __getparam_dl(struct task_struct *p, struct sched_attr *attr);
bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr);
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr);
void __dl_clear_params(struct task_struct *p);
void init_dl_task_timer(struct sched_dl_entity *dl_se);
void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se);
void init_dl_bw(struct dl_bw *dl_b);
void init_dl_rq_bw_ratio(struct dl_rq *dl_rq);
void init_sched_dl_class(void);
int sched_dl_global_validate(void);
void sched_dl_do_global(void);
int dl_bw_cpus(int i);
void dl_add_task_root_domain(struct task_struct *p);
void dl_clear_root_domain(struct root_domain *rd);
int dl_bw_alloc(int cpu, u64 dl_bw);
void dl_bw_free(int cpu, u64 dl_bw);
int dl_bw_check_overflow(int cpu);
extern u64 dl_generation;

// ---- scheduling domains (topology.cpp) ----
struct sched_group_capacity {
	atomic_t ref;
	unsigned long capacity;	 // sum of the member CPUs' capacities
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;  // jiffies of the next refresh
	int imbalance;		    // a lower level could not balance (affinity)
	int id;
	unsigned long cpumask[];  // the balance mask
};

// The groups of a domain form a ring; the first holds the domain's CPU.
struct sched_group {
	struct sched_group *next;
	atomic_t ref;
	unsigned int group_weight;
	struct sched_group_capacity *sgc;
	int asym_prefer_cpu;
	int flags;
	unsigned long cpumask[];  // the group's span
};

struct sched_domain_shared {
	atomic_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
	int nr_idle_scan;
};

// One per CPU per level; readers hold RCU.
struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups;
	unsigned long min_interval;  // ms
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	unsigned int imb_numa_nr;
	int nohz_idle;
	int flags;
	int level;
	unsigned long last_balance;	 // jiffies
	unsigned int balance_interval;	 // ms
	unsigned int nr_balance_failed;
	unsigned int newidle_call;
	unsigned int newidle_success;
	unsigned int newidle_ratio;
	u64 max_newidle_lb_cost;
	unsigned long last_decay_max_lb_cost;
	u64 avg_scan_cost;
	unsigned int lb_count[3];
	unsigned int lb_failed[3];
	unsigned int lb_balanced[3];
	unsigned int lb_imbalance[3];
	unsigned int lb_gained[3];
	unsigned int lb_hot_gained[3];
	unsigned int lb_nobusyg[3];
	unsigned int lb_nobusyq[3];
	unsigned int alb_count;	  // active pushes run by the stopper
	unsigned int alb_failed;
	unsigned int alb_pushed;
	const char *name;
	struct rcu_head rcu;
	struct sched_domain_shared *shared;
	unsigned int span_weight;
	unsigned long span[];
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd)
{
	return (struct cpumask *)sd->span;
}
static inline struct cpumask *sched_group_span(struct sched_group *sg)
{
	return (struct cpumask *)sg->cpumask;
}
static inline struct cpumask *group_balance_mask(struct sched_group *sg)
{
	return (struct cpumask *)sg->sgc->cpumask;
}

#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

// The highest domain of cpu with flag, walking up while it holds.
static inline struct sched_domain *highest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd, *hsd = nullptr;
	for_each_domain(cpu, sd)
	{
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}
static inline struct sched_domain *lowest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd;
	for_each_domain(cpu, sd)
	{
		if (sd->flags & flag)
			break;
	}
	return sd;
}

extern "C" {
DECLARE_PER_CPU(struct sched_domain *, sd_llc);
DECLARE_PER_CPU(int, sd_llc_size);
DECLARE_PER_CPU(int, sd_llc_id);
DECLARE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DECLARE_PER_CPU(struct sched_domain *, sd_numa);
}
__BEGIN_DECLS
extern bool sched_debug_verbose;
int group_balance_cpu(struct sched_group *sg);
void update_group_capacity(struct sched_domain *sd, int cpu);
__END_DECLS

// ---- root domains (topology.cpp) ----
extern struct root_domain def_root_domain;
void init_defrootdomain(void);
void rq_attach_root(struct rq *rq, struct root_domain *rd);
void sched_get_rd(struct root_domain *rd);
void sched_put_rd(struct root_domain *rd);
void set_rq_online(struct rq *rq);
void set_rq_offline(struct rq *rq);

// ---- fair load balancing (fair_balance.cpp) ----
void trigger_load_balance(struct rq *rq);
bool cpus_share_cache(int this_cpu, int that_cpu);
void init_sched_fair_balance(void);
void update_max_interval(void);
void rebalance_domains(struct rq *rq, enum cpu_idle_type idle);
void update_blocked_averages(int cpu);

// ---- idle balancing of tickless CPUs (fair_nohz.cpp) ----
#define NOHZ_BALANCE_KICK 0x1
#define NOHZ_BLOCKED_KICK 0x2
#define NOHZ_NEWIDLE_KICK 0x4
#define NOHZ_UPDATE_KICK 0x8
#define NOHZ_KICK_MASK (NOHZ_BALANCE_KICK | NOHZ_BLOCKED_KICK | NOHZ_UPDATE_KICK)
// The tickless idle CPUs; no lock (see fair_nohz.cpp).
struct nohz_state {
	cpumask_var_t idle_cpus_mask;
	atomic_t nr_cpus;
	int has_blocked;   // some idle CPU may still have blocked load
	int needs_update;  // next_balance must be recomputed
	unsigned long next_balance;  // jiffies
	unsigned long next_blocked;  // jiffies
};
extern struct nohz_state nohz;
void init_sched_fair_nohz(void);
void nohz_balance_enter_idle(int cpu);
void nohz_balance_exit_idle(struct rq *rq);
void nohz_run_idle_balance(int cpu);
void nohz_newidle_balance(struct rq *this_rq);
// Kicks the first idle tickless CPU; interrupts off.
void kick_ilb(unsigned int flags);
// Balancing and blocked-load decay on behalf of the tickless CPUs.
void _nohz_idle_balance(struct rq *this_rq, unsigned int flags);

// ---- fair load figures (balancing and wake-up selection) ----
static inline unsigned long cpu_load(struct rq *rq)
{
	return rq->cfs.avg.load_avg;
}
static inline unsigned long cpu_runnable(struct rq *rq)
{
	return rq->cfs.avg.runnable_avg;
}
static inline unsigned long capacity_of(int cpu)
{
	return cpu_rq(cpu)->cpu_capacity;
}
static inline unsigned long cpu_util_cfs(int cpu)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);
	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		util = max(util, est);
	}
	return min(util, cpu_rq(cpu)->cpu_capacity_orig);
}
static inline unsigned long task_h_load(struct task_struct *p)
{
	// Task groups: the hierarchical share comes with the cpu controller;
	// every task is in the root group.
	return p->se.avg.load_avg;
}
static inline unsigned long task_util_est(struct task_struct *p)
{
	unsigned long util = READ_ONCE(p->se.avg.util_avg);
	unsigned long ewma = READ_ONCE(p->se.avg.util_est.ewma);
	unsigned long enq = READ_ONCE(p->se.avg.util_est.enqueued) & ~UTIL_AVG_UNCHANGED;
	return max(util, max(ewma, enq));
}

// Run queue holding only fair tasks of the idle policy: a wakee preempts
// them at once, so it is as good as idle.
static inline bool sched_idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	return rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
}

// ---- fair wake-up CPU selection (fair_select.cpp) ----
__BEGIN_DECLS
int select_task_rq_fair(struct task_struct *p, int prev_cpu, int wake_flags);
void init_sched_fair_select(void);
__END_DECLS

// ---- the kernel-log dump (debug.cpp) ----
void print_rt_stats(int cpu);
void print_dl_stats(int cpu);

// ---- CPU hotplug (hotplug.cpp) ----
void balance_push(struct rq *rq);
void balance_push_set(int cpu, bool on);
extern bool sched_smp_initialized;

// ---- affinity and migration (migration.cpp) ----
bool is_cpu_allowed(struct task_struct *p, int cpu);
int select_fallback_rq(int cpu, struct task_struct *p);
void __do_set_cpus_allowed(struct task_struct *p, struct affinity_context *ctx);
int __set_cpus_allowed_ptr_locked(struct task_struct *p, struct affinity_context *ctx, struct rq *rq,
				  struct rq_flags *rf);
void migrate_disable_switch(struct rq *rq, struct task_struct *p);
struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int new_cpu);
struct task_struct *get_push_task(struct rq *rq);
int push_cpu_stop(void *arg);
int double_lock_balance(struct rq *this_rq, struct rq *busiest);
void double_unlock_balance(struct rq *this_rq, struct rq *busiest);
void __balance_callbacks(struct rq *rq);
struct balance_callback *splice_balance_callbacks(struct rq *rq);
void balance_callbacks(struct rq *rq, struct balance_callback *head);
void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
			 int oldprio);
void __setscheduler_prio(struct task_struct *p, int prio);
long __do_sys_sched_yield(void);
long __do_sys_membarrier(int cmd, unsigned int flags, int cpu_id);
void membarrier_switch_mm(struct rq *rq, struct mm_struct *prev_mm, struct mm_struct *next_mm);
long __do_sys_sched_getscheduler(pid_t pid);
long __do_sys_sched_get_priority_max(int policy);
long __do_sys_sched_get_priority_min(int policy);
__END_DECLS

static inline bool rt_bandwidth_enabled(void)
{
	return sysctl_sched_rt_runtime >= 0;
}
static inline u64 global_rt_period(void)
{
	return (u64)sysctl_sched_rt_period * 1000ULL;
}
static inline u64 global_rt_runtime(void)
{
	if (sysctl_sched_rt_runtime < 0)
		return RUNTIME_INF;
	return (u64)sysctl_sched_rt_runtime * 1000ULL;
}
static inline bool on_dl_rq(const struct sched_dl_entity *dl_se)
{
	return !RB_EMPTY_NODE(&dl_se->rb_node);
}
static inline bool on_rt_rq(const struct sched_rt_entity *rt_se)
{
	return rt_se->on_rq;
}
static inline struct task_struct *dl_task_of(struct sched_dl_entity *dl_se)
{
	return container_of(dl_se, struct task_struct, dl);
}
static inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}
static inline bool sched_stop_runnable(struct rq *rq)
{
	return rq->stop && task_on_rq_queued_raw(rq->stop);
}
static inline bool sched_dl_runnable(struct rq *rq)
{
	return rq->dl.dl_nr_running > 0;
}
static inline bool sched_rt_runnable(struct rq *rq)
{
	return rq->rt.rt_queued > 0;
}
