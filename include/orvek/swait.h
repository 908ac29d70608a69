// Simple wait queues: a raw lock, entries that carry only the waiting
// task, and one way of waking (no wake functions, keys, exclusive or
// priority rules), so that wake-ups are short enough for any context.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

struct task_struct;

struct swait_queue_head {
	raw_spinlock_t lock;
	struct list_head task_list; // guarded by lock
};

// A waiter's entry, on its own stack.
struct swait_queue {
	struct task_struct *task;
	struct list_head task_list; // guarded by the head's lock
};

#define __SWAITQUEUE_HEAD_INITIALIZER(name) {__RAW_SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list)}
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAITQUEUE_HEAD_INITIALIZER(name)
#define __SWAITQUEUE_INITIALIZER(name) {get_current(), LIST_HEAD_INIT((name).task_list)}
#define DECLARE_SWAITQUEUE(name) struct swait_queue name = __SWAITQUEUE_INITIALIZER(name)

__BEGIN_DECLS
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
// The caller holds q->lock.
void swake_up_locked(struct swait_queue_head *q);
void swake_up_all_locked(struct swait_queue_head *q);
void swake_up_one(struct swait_queue_head *q);
// Process context only: interrupts are disabled, not saved.
void swake_up_all(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
__END_DECLS

static inline void init_swait_queue_head(struct swait_queue_head *q)
{
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

static inline bool swait_active(struct swait_queue_head *wq)
{
	return !list_empty(&wq->task_list);
}

static inline bool swq_has_sleeper(struct swait_queue_head *wq)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return swait_active(wq);
}

#define ___swait_event(wq, condition, state, ret, cmd)                                   \
	({                                                                               \
		struct swait_queue __wait;                                               \
		long __ret = ret;                                                        \
		INIT_LIST_HEAD(&__wait.task_list);                                       \
		for (;;) {                                                               \
			long __int = prepare_to_swait_event(&(wq), &__wait, state);      \
			if (condition)                                                   \
				break;                                                   \
			if (___wait_is_interruptible(state) && __int) {                  \
				__ret = __int;                                           \
				break;                                                   \
			}                                                                \
			cmd;                                                             \
		}                                                                        \
		finish_swait(&(wq), &__wait);                                            \
		__ret;                                                                   \
	})

#define swait_event_exclusive(wq, condition)                                                  \
	do {                                                                                  \
		if (condition)                                                                \
			break;                                                                \
		(void)___swait_event(wq, condition, TASK_UNINTERRUPTIBLE, 0, schedule());     \
	} while (0)

#define swait_event_timeout_exclusive(wq, condition, timeout)                                    \
	({                                                                                       \
		long __ret = timeout;                                                            \
		if (!___wait_cond_timeout(condition))                                            \
			__ret = ___swait_event(wq, ___wait_cond_timeout(condition),              \
					       TASK_UNINTERRUPTIBLE, timeout,                    \
					       __ret = schedule_timeout(__ret));                 \
		__ret;                                                                           \
	})

#define swait_event_interruptible_exclusive(wq, condition)                                          \
	({                                                                                          \
		int __ret = 0;                                                                      \
		if (!(condition))                                                                   \
			__ret = (int)___swait_event(wq, condition, TASK_INTERRUPTIBLE, 0, schedule()); \
		__ret;                                                                              \
	})

#define swait_event_idle_exclusive(wq, condition)                                   \
	do {                                                                        \
		if (condition)                                                      \
			break;                                                      \
		(void)___swait_event(wq, condition, TASK_IDLE, 0, schedule());      \
	} while (0)

#define swait_event_idle_timeout_exclusive(wq, condition, timeout)                               \
	({                                                                                       \
		long __ret = timeout;                                                            \
		if (!___wait_cond_timeout(condition))                                            \
			__ret = ___swait_event(wq, ___wait_cond_timeout(condition), TASK_IDLE,   \
					       timeout, __ret = schedule_timeout(__ret));        \
		__ret;                                                                           \
	})
