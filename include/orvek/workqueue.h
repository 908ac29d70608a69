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

// Bit 0 of data: the item is pending. The other bits belong to the
// workqueue implementation.
#define WORK_STRUCT_PENDING_BIT 0
#define WORK_STRUCT_PENDING (1L << WORK_STRUCT_PENDING_BIT)

// The CPU argument meaning "any CPU".
#define WORK_CPU_UNBOUND 8192

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define __WORK_INITIALIZER(n, f) {ATOMIC_LONG_INIT(0), LIST_HEAD_INIT((n).entry), (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, 0);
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

// alloc_workqueue flags: a rescuer thread guarantees progress under
// memory pressure.
#define WQ_MEM_RECLAIM (1 << 3)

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

struct task_struct;
__BEGIN_DECLS
// Told by the scheduler when a worker blocks and when it runs again.
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);
__END_DECLS
