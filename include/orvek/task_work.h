// Task work: callbacks that a given task runs itself, in process
// context, when it next returns to user mode, handles signals or exits.
// The queue is a lock-free stack of callback_head entries on
// task_struct.task_works; the newest entry runs first.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

typedef void (*task_work_func_t)(struct callback_head *);

enum task_work_notify_mode {
	TWA_NONE,	   // just queue
	TWA_RESUME,	   // run on the return to user mode
	TWA_SIGNAL,	   // interrupt the task like a signal
	TWA_SIGNAL_NO_IPI, // like TWA_SIGNAL, but never interrupt another CPU
};

static inline void init_task_work(struct callback_head *twork, task_work_func_t func)
{
	twork->func = func;
}

__BEGIN_DECLS
// 0, or -ESRCH once the task has run its exit-time task work.
int task_work_add(struct task_struct *task, struct callback_head *twork, enum task_work_notify_mode mode);
struct callback_head *task_work_cancel_match(struct task_struct *task, bool (*match)(struct callback_head *, void *),
					     void *data);
// Removes the newest queued entry with func.
struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func);
// Whether cb was queued and is now removed.
bool task_work_cancel(struct task_struct *task, struct callback_head *cb);
bool task_work_func_match(struct callback_head *cb, void *data);
bool task_work_match(struct callback_head *cb, void *data);
void task_work_run(void);
__END_DECLS

#define task_work_pending(t) (READ_ONCE((t)->task_works) != nullptr)
