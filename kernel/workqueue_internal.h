// The objects of the workqueue engine, shared by kernel/workqueue*.cpp.
//
// Lock order: CPU hotplug read lock -> wq_pool_mutex -> wq->mutex ->
// pool->lock (raw, interrupts off). wq_pool_attach_mutex is taken alone or
// under wq_pool_mutex, never under a pool lock. wq_mayday_lock may be taken
// under a pool lock and is dropped before the rescuer takes one.
#pragma once

#include <orvek/atomic.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/idr.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/list.h>
#include <orvek/slab.h>
#include <orvek/mutex.h>
#include <orvek/preempt.h>
#include <orvek/percpu.h>
#include <orvek/rcupdate.h>
#include <orvek/rcuwait.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/workqueue.h>

#include "workqueue_rules.h"

// The task flag of workers: the scheduler's PFL_WQ_WORKER bit.
#ifndef PF_WQ_WORKER
#define PF_WQ_WORKER PFL_WQ_WORKER
#endif

#define NR_STD_WORKER_POOLS 2
#define BUSY_WORKER_HASH_ORDER 6
#define UNBOUND_POOL_HASH_ORDER 6
#define WORKER_DESC_LEN 24

#define POOL_MANAGER_ACTIVE (1U << 0)
#define POOL_DISASSOCIATED (1U << 2)

#define WORKER_DIE (1U << 1)
#define WORKER_IDLE (1U << 2)
#define WORKER_PREP (1U << 3)
#define WORKER_CPU_INTENSIVE (1U << 6)
#define WORKER_UNBOUND (1U << 7)
#define WORKER_REBOUND (1U << 8)
#define WORKER_NOT_RUNNING (WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND)
static_assert(WORKER_NOT_RUNNING == 456);

#define IDLE_WORKER_TIMEOUT (300 * HZ)
#define MAYDAY_INITIAL_TIMEOUT (HZ / 100 >= 2 ? HZ / 100 : 2)
#define MAYDAY_INTERVAL (HZ / 10)
#define CREATE_COOLDOWN HZ
#define RESCUER_NICE_LEVEL (-20)
#define HIGHPRI_NICE_LEVEL (-20)

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;     // -1 for unbound pools; written once
	int node;    // NUMA node or -1
	int id;	     // in worker_pool_idr, -1 before assignment
	unsigned int flags __guarded_by(lock);
	unsigned long watchdog_ts __guarded_by(lock);
	// Changed under lock, except that wq_worker_running increments it on
	// the worker's own CPU with preemption off while the worker has no
	// WORKER_NOT_RUNNING bit.
	int nr_running;
	struct list_head worklist __guarded_by(lock);
	int nr_workers __guarded_by(lock);
	int nr_idle __guarded_by(lock);
	struct list_head idle_list __guarded_by(lock); // most recently idle first
	struct timer_list idle_timer;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER] __guarded_by(lock);
	struct worker *manager __guarded_by(lock);
	struct list_head workers;	       // guarded by wq_pool_attach_mutex
	struct completion *detach_completion;  // guarded by wq_pool_attach_mutex
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node; // in unbound_pool_hash, under wq_pool_mutex
	int refcnt;		     // pwqs of an unbound pool, under wq_pool_mutex
	struct rcu_head rcu;
};

struct pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	// The rest is guarded by pool->lock.
	int work_color;
	int flush_color;  // -1 when none
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;	 // 0 while frozen
	struct list_head inactive_works;
	struct list_head pwqs_node;    // on wq->pwqs: wq->mutex, readers RCU
	struct list_head mayday_node;  // on wq->maydays: wq_mayday_lock
	struct work_struct unbound_release_work;
	struct rcu_head rcu;
};

// Every pwq is allocated on this alignment, so that its address leaves the
// flag bits of the data word free. The type itself is not over-aligned:
// list walks form the head's container address, which must stay a valid
// pointer of this type.
#define PWQ_ALIGN (1 << WORK_STRUCT_FLAG_BITS)

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct workqueue_struct {
	struct list_head pwqs;	// wq->mutex; readers RCU
	struct list_head list;	// on workqueues: wq_pool_mutex; readers RCU
	struct mutex mutex;
	int work_color __guarded_by(mutex);
	int flush_color __guarded_by(mutex);
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher __guarded_by(mutex);
	struct list_head flusher_queue __guarded_by(mutex);
	struct list_head flusher_overflow __guarded_by(mutex);
	struct list_head maydays;  // wq_mayday_lock
	struct worker *rescuer;	   // wq_mayday_lock
	int nr_drainers __guarded_by(mutex);
	int saved_max_active __guarded_by(mutex);
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	void *wq_dev;
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs;  // per-CPU pointer
	struct pool_workqueue *numa_pwq_tbl[];	// nr_node_ids entries; RCU
};

struct worker {
	union {
		struct list_head entry;	 // on the idle list while idle
		struct hlist_node hentry; // in busy_hash while busy
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	unsigned int current_color;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;	// on pool->workers
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct apply_wqattrs_ctx {
	struct workqueue_struct *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[];
};

// RCU-safe list changes for the pwq and workqueue lists; writers hold
// the list's mutex, readers run under RCU.
static inline void wq_list_add_rcu_between(struct list_head *n, struct list_head *prev, struct list_head *next)
{
	n->next = next;
	n->prev = prev;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
	next->prev = n;
}

static inline void wq_list_add_rcu(struct list_head *n, struct list_head *head)
{
	wq_list_add_rcu_between(n, head, head->next);
}

static inline void wq_list_add_tail_rcu(struct list_head *n, struct list_head *head)
{
	wq_list_add_rcu_between(n, head->prev, head);
}

// The entry keeps its next pointer for readers still on it; it reads as
// empty afterwards only through INIT_LIST_HEAD by its owner.
static inline void wq_list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	__atomic_store_n(&entry->prev->next, entry->next, __ATOMIC_RELEASE);
}

#define wq_list_next_rcu(p) __atomic_load_n(&(p)->next, __ATOMIC_ACQUIRE)
#define wq_for_each_entry_rcu(pos, head, member)                                      \
	for (pos = list_entry(wq_list_next_rcu(head), __typeof__(*pos), member); &pos->member != (head); \
	     pos = list_entry(wq_list_next_rcu(&pos->member), __typeof__(*pos), member))

#define kzalloc_node(size, gfp, node) kmalloc_node((size), (gfp) | __GFP_ZERO, (node))

// The data word of an item and the pwq it names while queued.
static inline unsigned long work_data_of(struct work_struct *work)
{
	return (unsigned long)atomic_long_read(&work->data);
}

static inline struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = work_data_of(work);

	if (data & WORK_STRUCT_PWQ)
		return (struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

static inline int get_work_color_of(struct work_struct *work)
{
	return (int)((work_data_of(work) >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}

// Global state shared by the two halves of the engine.
extern struct mutex wq_pool_mutex;
extern struct mutex wq_pool_attach_mutex;
extern raw_spinlock_t wq_mayday_lock;
extern struct list_head workqueues;
extern struct idr worker_pool_idr;
extern struct rcuwait manager_wait;
extern struct cpumask *const wq_unbound_cpumask;
extern bool wq_online;
extern bool wq_numa_enabled;
extern bool wq_power_efficient;
extern bool wq_debug_force_rr_cpu;
DECLARE_PER_CPU(int, wq_rr_cpu_last);
DECLARE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);

__BEGIN_DECLS
// Workers and pool accounting (workqueue.cpp).
struct worker *create_worker(struct worker_pool *pool);
void destroy_worker(struct worker *worker);
struct worker *first_idle_worker_of(struct worker_pool *pool);
void wake_up_first_idle(struct worker_pool *pool);
void idle_worker_timeout(struct timer_list *t);
void pool_mayday_timeout(struct timer_list *t);
int init_rescuer(struct workqueue_struct *wq);
void pwq_activate_first_inactive_work(struct pool_workqueue *pwq);
void put_pwq_unlocked(struct pool_workqueue *pwq);
int wq_clamp_max_active(int max_active, unsigned int flags, const char *name);
void wq_barrier_func(struct work_struct *work);
struct task_struct *wq_barrier_task(struct work_struct *work);
bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color);
void wq_worker_name(char *buf, size_t size, int pool_cpu, int pool_id, int nice, int worker_id);
// Pools, pwqs and workqueue objects (workqueue_pools.cpp).
int alloc_and_link_pwqs(struct workqueue_struct *wq);
void pwq_adjust_max_active(struct pool_workqueue *pwq);
void rcu_free_wq(struct rcu_head *rcu);
int workqueue_sysfs_register(struct workqueue_struct *wq);
void workqueue_sysfs_unregister(struct workqueue_struct *wq);
void show_pwq(struct pool_workqueue *pwq);
// wq_pool_mutex held (and the CPU hotplug read lock).
int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from);
bool wq_calc_node_cpumask(const struct workqueue_attrs *attrs, int node, int cpu_going_down, struct cpumask *cpumask);

// The attribute files of the "workqueue" bus (workqueue_sysfs.cpp).
ssize_t per_cpu_show(struct workqueue_struct *wq, char *buf);
ssize_t max_active_show(struct workqueue_struct *wq, char *buf);
ssize_t max_active_store(struct workqueue_struct *wq, const char *buf, size_t count);
ssize_t wq_pool_ids_show(struct workqueue_struct *wq, char *buf);
ssize_t wq_nice_show(struct workqueue_struct *wq, char *buf);
ssize_t wq_nice_store(struct workqueue_struct *wq, const char *buf, size_t count);
ssize_t wq_cpumask_show(struct workqueue_struct *wq, char *buf);
ssize_t wq_cpumask_store(struct workqueue_struct *wq, const char *buf, size_t count);
ssize_t wq_numa_show(struct workqueue_struct *wq, char *buf);
ssize_t wq_numa_store(struct workqueue_struct *wq, const char *buf, size_t count);
ssize_t wq_unbound_cpumask_show(char *buf);
ssize_t wq_unbound_cpumask_store(const char *buf, size_t count);

// The scheduler calls these around a sleep of a PF_WQ_WORKER task.
void wq_worker_running(struct task_struct *task);
void wq_worker_sleeping(struct task_struct *task);
work_func_t wq_worker_last_func(struct task_struct *task);
__END_DECLS

// The worker of the current task, or NULL outside task context or for
// tasks that are no workers.
static inline struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & PF_WQ_WORKER))
		return (struct worker *)kthread_data(current);
	return nullptr;
}
