// The "workqueue" trace events on the road of every work item.
// Temporary: the hooks record nothing until the tracing core provides
// event buffers; their call sites are final.
#pragma once

#include <orvek/compiler.h>

struct pool_workqueue;
struct work_struct;

// After the pool workqueue is chosen; req_cpu is 8192 when none was asked.
static inline void trace_workqueue_queue_work(int req_cpu, struct pool_workqueue *pwq, struct work_struct *work)
{
	(void)req_cpu;
	(void)pwq;
	(void)work;
}
// When an item becomes active, at queueing or from the inactive list.
static inline void trace_workqueue_activate_work(struct work_struct *work)
{
	(void)work;
}
static inline void trace_workqueue_execute_start(struct work_struct *work)
{
	(void)work;
}
// work may point to freed memory by now: only function is meaningful.
static inline void trace_workqueue_execute_end(struct work_struct *work, void (*function)(struct work_struct *))
{
	(void)work;
	(void)function;
}
