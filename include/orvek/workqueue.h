// Deferred work: a work item is a function queued to run later in process
// context on a worker thread of a workqueue. A queued item is "pending"
// until its function starts; queueing a pending item does nothing, so an
// item runs at most once per queueing and may requeue itself while it
// runs.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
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
// Removes a pending instance and waits for a running one to finish, also
// when the item requeues itself; returns whether it was pending. On return
// the item is neither pending nor running.
bool cancel_work_sync(struct work_struct *work);
// Waits until the last queueing of work has finished running; returns
// false when there was nothing to wait for.
bool flush_work(struct work_struct *work);
__END_DECLS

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
