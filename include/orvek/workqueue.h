// Deferred work: a work item is a function queued to run later in process
// context on a worker thread of a workqueue. A queued item is "pending"
// until its function starts; queueing a pending item does nothing, so an
// item runs at most once per queueing and may requeue itself while it
// runs.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/timer.h>
#include <orvek/types.h>

struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

// The data word. While queued (WORK_STRUCT_PWQ set) bits 8 and up hold the
// pool workqueue (aligned to 256 bytes) and bits 4-7 the flush colour; off
// queue, bit 4 marks a cancel in progress and bits 5-35 hold the id of the
// pool the item last ran on (all ones: none).
#define WORK_STRUCT_PENDING_BIT 0
#define WORK_STRUCT_INACTIVE_BIT 1
#define WORK_STRUCT_PWQ_BIT 2
#define WORK_STRUCT_LINKED_BIT 3
#define WORK_STRUCT_COLOR_SHIFT 4
#define WORK_STRUCT_COLOR_BITS 4
#define WORK_STRUCT_PENDING (1L << WORK_STRUCT_PENDING_BIT)
#define WORK_STRUCT_INACTIVE (1L << WORK_STRUCT_INACTIVE_BIT)
#define WORK_STRUCT_PWQ (1L << WORK_STRUCT_PWQ_BIT)
#define WORK_STRUCT_LINKED (1L << WORK_STRUCT_LINKED_BIT)
#define WORK_NR_COLORS (1 << WORK_STRUCT_COLOR_BITS)
#define WORK_STRUCT_FLAG_BITS 8
#define WORK_STRUCT_FLAG_MASK ((1L << WORK_STRUCT_FLAG_BITS) - 1)
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)
#define __WORK_OFFQ_CANCELING 4
#define WORK_OFFQ_CANCELING (1L << __WORK_OFFQ_CANCELING)
#define WORK_OFFQ_POOL_SHIFT 5
#define WORK_OFFQ_POOL_BITS 31
#define WORK_OFFQ_POOL_NONE ((1L << WORK_OFFQ_POOL_BITS) - 1)
#define WORK_STRUCT_NO_POOL (WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT)
#define WORK_BUSY_PENDING 1
#define WORK_BUSY_RUNNING 2
static_assert(WORK_STRUCT_NO_POOL == 0xFFFFFFFE0L);

// The CPU argument meaning "any CPU".
#define WORK_CPU_UNBOUND 8192

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define __WORK_INITIALIZER(n, f) {ATOMIC_LONG_INIT(WORK_STRUCT_NO_POOL), LIST_HEAD_INIT((n).entry), (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, WORK_STRUCT_NO_POOL);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline bool work_pending(const struct work_struct *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_PENDING;
}

__BEGIN_DECLS
// The shared queues: "events" (per-CPU, short items), "events_long" (items
// that may run long) and "events_unbound" (not bound to a CPU).
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;

// Queues work on wq (on cpu, or anywhere for WORK_CPU_UNBOUND) unless it is
// already pending; returns false when it was.
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
struct work_struct *current_work(void);
// Removes a pending instance and waits for a running one to finish, also
// when the item requeues itself; returns whether it was pending. On return
// the item is neither pending nor running.
bool cancel_work_sync(struct work_struct *work);
// Waits until the last queueing of work has finished running; returns
// false when there was nothing to wait for.
bool flush_work(struct work_struct *work);
// Creates a workqueue named by fmt; NULL on failure.
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
__END_DECLS

// Work run once a timer has expired.
struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;  // target of the pending queueing
	int cpu;
};

#define to_delayed_work(w) container_of(w, struct delayed_work, work)

__BEGIN_DECLS
// The timer function of every delayed work item.
void delayed_work_timer_fn(struct timer_list *t);
// Queues dwork on wq after delay jiffies; false if it was already pending.
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
// Queues a pending delayed item at once, then waits as flush_work does.
bool flush_delayed_work(struct delayed_work *dwork);
__END_DECLS

#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                                            	{                                                                                                   		.work = __WORK_INITIALIZER((n).work, (f)),                                                  		.timer = {.entry = {}, .expires = 0, .function = delayed_work_timer_fn, .flags = (tflags)}, 		.wq = nullptr, .cpu = 0,                                                                    	}

static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE);
}

static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

// Work queued only after a normal RCU grace period.
struct rcu_work {
	struct work_struct work;
	struct rcu_head rcu;
	struct workqueue_struct *wq;  // target once the grace period ends
};

#define to_rcu_work(w) container_of(w, struct rcu_work, work)

static inline void INIT_RCU_WORK(struct rcu_work *rwork, work_func_t func)
{
	INIT_WORK(&rwork->work, func);
}

__BEGIN_DECLS
extern struct workqueue_struct *system_highpri_wq;
// Queues rwork on wq after a grace period (through call_rcu); false if it
// was already pending.
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork);
// Runs func in a work item on every online CPU and waits for all; 0 or
// -ENOMEM.
int schedule_on_each_cpu(work_func_t func);
// (Re)arms dwork with delay; returns whether it was pending.
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
__END_DECLS

static inline bool delayed_work_pending(const struct delayed_work *dwork)
{
	return work_pending(&dwork->work);
}

// alloc_workqueue flags.
#define WQ_UNBOUND (1 << 1)	     // served by unbound pools chosen by attributes
#define WQ_FREEZABLE (1 << 2)	     // max_active drops to 0 while the system freezes
#define WQ_MEM_RECLAIM (1 << 3)	     // a rescuer thread guarantees progress under memory pressure
#define WQ_HIGHPRI (1 << 4)	     // served by the nice -20 pools
#define WQ_CPU_INTENSIVE (1 << 5)    // items stay out of concurrency management
#define WQ_SYSFS (1 << 6)	     // visible on the "workqueue" bus
#define WQ_POWER_EFFICIENT (1 << 7)  // unbound when workqueue.power_efficient is on
#define __WQ_DRAINING (1 << 16)
#define __WQ_ORDERED (1 << 17)
#define __WQ_LEGACY (1 << 18)
#define __WQ_ORDERED_EXPLICIT (1 << 19)

#define WQ_MAX_ACTIVE 512
#define WQ_MAX_UNBOUND_PER_CPU 4
#define WQ_DFL_ACTIVE (WQ_MAX_ACTIVE / 2)
#define WQ_NAME_LEN 24

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}


__BEGIN_DECLS
void workqueue_init_early(void);
void workqueue_init(void);
__END_DECLS

struct cpumask;
struct lock_class_key;
struct task_struct;

// Attributes of the workers of an unbound pool.
struct workqueue_attrs {
	int nice;
	struct cpumask *cpumask;  // CPUs the workers may run on
	bool no_numa;		  // one pool workqueue for every node
};

// A work item that runs a function once in process context.
struct execute_work {
	struct work_struct work;
};

__BEGIN_DECLS
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

void destroy_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
// Waits for every item queued on wq before the call.
void __flush_workqueue(struct workqueue_struct *wq);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
bool cancel_work(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
bool flush_rcu_work(struct rcu_work *rwork);
unsigned int work_busy(struct work_struct *work);
bool workqueue_congested(int cpu, struct workqueue_struct *wq);
void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);
struct work_struct *current_work(void);
bool current_is_workqueue_rescuer(void);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);
// Runs fn(arg) in a worker bound to cpu and returns its result; the _safe
// form holds CPU hotplug off and returns -ENODEV for an offline cpu.
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
// Lets the running item describe itself next to its worker's name.
void set_worker_desc(const char *fmt, ...) __printf(1, 2);

struct workqueue_attrs *alloc_workqueue_attrs(void);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
// The caller holds the CPU hotplug read lock.
int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
int workqueue_set_unbound_cpumask(struct cpumask *cpumask);

// The CPU hotplug callbacks and the freezer's steps.
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);
void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);

// Diagnostics: dump busy workqueues and pools to the kernel log.
void show_all_workqueues(void);
void show_one_workqueue(struct workqueue_struct *wq);
void print_worker_info(const char *log_lvl, struct task_struct *task);
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
__END_DECLS

#define work_on_cpu(cpu, fn, arg) work_on_cpu_key((cpu), (fn), (arg), nullptr)
#define work_on_cpu_safe(cpu, fn, arg) work_on_cpu_safe_key((cpu), (fn), (arg), nullptr)
#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##__VA_ARGS__)
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)
#define flush_workqueue(wq) __flush_workqueue(wq)

static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}

static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}

static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, TIMER_IRQSAFE)

struct task_struct;
__BEGIN_DECLS
// Told by the scheduler when a worker blocks and when it runs again.
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);
__END_DECLS
