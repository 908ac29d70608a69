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

#include "arith.h"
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

// Temporary: the real-time and deadline classes hold no task yet; their
// run queues carry only the counts the core reads. The real-time and
// deadline class work replaces them.
struct rt_rq {
	unsigned int rt_nr_running;
	u64 rt_runtime;
};
struct dl_rq {
	unsigned long dl_nr_running;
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
	// ---- address spaces (mm) ----
	// The lazily held address space a switch left behind; dropped by
	// finish_task_switch once the old task is off the CPU.
	struct mm_struct *prev_mm;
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
static inline unsigned int preempt_count_raw(void)
{
	return READ_ONCE(*raw_cpu_ptr(&__preempt_count));
}
static inline void preempt_set_need_resched_bit(void)
{
	// Clearing bit 31 records a pending reschedule.
	*raw_cpu_ptr(&__preempt_count) &= ~PREEMPT_NEED_RESCHED_BIT;
}
static inline void preempt_clear_need_resched_bit(void)
{
	*raw_cpu_ptr(&__preempt_count) |= PREEMPT_NEED_RESCHED_BIT;
}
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
void set_cpus_allowed_common(struct task_struct *p, struct affinity_context *ctx);
extern unsigned long calc_load_update;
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
static inline void rq_repin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq_pin_lock(rq, rf);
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
