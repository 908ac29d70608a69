// Wait queues: tasks sleep on a queue until a condition they test becomes
// true; wakers change the condition, then wake the queue.
//
// Queue order: priority entries first in the order they were added, then
// non-exclusive entries (newest first), then exclusive entries in arrival
// order. A wake-up calls every non-exclusive entry and stops after the
// requested number of exclusive ones.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/errno.h>

#include <orvek/task_state.h>

// Entry flags.
#define WQF_EXCLUSIVE 0x01 // counts toward the exclusive limit of a wake-up
#define WQF_WOKEN 0x02	   // set by woken_wake_function
#define WQF_BOOKMARK 0x04  // a walk's position marker, not a waiter
#define WQF_CUSTOM 0x08	   // for the owner of the entry
#define WQF_PRIORITY 0x20  // stays in front of every non-priority entry
#define WQ_FLAG_EXCLUSIVE WQF_EXCLUSIVE
#define WQ_FLAG_WOKEN WQF_WOKEN
#define WQ_FLAG_BOOKMARK WQF_BOOKMARK
#define WQ_FLAG_CUSTOM WQF_CUSTOM
#define WQ_FLAG_PRIORITY WQF_PRIORITY

// A wake-up with a bookmark handles at most WQ_WALK_BATCH + 1 waiters per
// hold of the queue lock.
#define WQ_WALK_BATCH 64

// Wake flag passed to wake functions: the waker is about to sleep.
#ifndef WKF_SYNC
#define WKF_SYNC 0x10
#endif

struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);

// private in the design; priv here because private is a C++ keyword.
struct wait_queue_entry {
	unsigned int flags;
	void *priv; // the sleeping task, for the standard wake functions
	wait_queue_func_t func;
	struct list_head entry; // guarded by the head's lock
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head; // guarded by lock
};
typedef struct wait_queue_head wait_queue_head_t;
typedef struct wait_queue_entry wait_queue_entry_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {__SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head)}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

struct task_struct;

__BEGIN_DECLS
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key);
void init_waitqueue_head(struct wait_queue_head *wq_head);
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// Returns whether the queue was empty before this entry was added.
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// 0, or -ERESTARTSYS with the entry off the queue when a signal ends a
// sleep in state.
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
// For callers that hold wq_head->lock (plainly, or with interrupts off)
// around the whole wait.
int do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
int do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

// Wakes every non-exclusive entry and up to nr exclusive ones (0: all);
// returns how many exclusive entries were woken.
int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark);
void __wake_up_pollfree(struct wait_queue_head *wq_head);

int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
long wait_woken(struct wait_queue_entry *wq_entry, unsigned mode, long timeout);

struct task_struct *get_current(void);
void set_current_state(long state);
void __set_current_state(long state);
void schedule(void);
long schedule_timeout(long timeout);
long io_schedule_timeout(long timeout);
void io_schedule(void);
__END_DECLS

static inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->priv = p;
	wq_entry->func = default_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->priv = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

// An on-stack entry of the current task that leaves the queue when woken.
#define DEFINE_WAIT_FUNC(name, function)                                               \
	struct wait_queue_entry name = {0, get_current(), function, LIST_HEAD_INIT((name).entry)}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define init_wait(wait) init_wait_entry(wait, 0)

// Unlocked test for waiters. The waker must order its change of the
// condition before this test with a full barrier (or use wq_has_sleeper).
static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

static inline bool wq_has_single_sleeper(struct wait_queue_head *wq_head)
{
	return list_is_singular(&wq_head->head);
}

static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(wq_head);
}

// Queue changes for callers that hold wq_head->lock.
static inline void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	struct list_head *head = &wq_head->head;
	struct wait_queue_entry *wq;
	list_for_each_entry(wq, &wq_head->head, entry) {
		if (!(wq->flags & WQF_PRIORITY))
			break;
		head = &wq->entry;
	}
	list_add(&wq_entry->entry, head);
}

static inline void __add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQF_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}

static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

static inline void __add_wait_queue_entry_tail_exclusive(struct wait_queue_head *wq_head,
							 struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQF_EXCLUSIVE;
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

static inline void __remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	(void)wq_head;
	list_del(&wq_entry->entry);
}

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x) __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x) __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x) __wake_up_sync((x), TASK_INTERRUPTIBLE)
#define wake_up_poll(x, m) __wake_up(x, TASK_NORMAL, 1, (void *)(unsigned long)(m))
#define wake_up_locked_poll(x, m) __wake_up_locked_key((x), TASK_NORMAL, (void *)(unsigned long)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_sync_poll(x, m) __wake_up_sync_key((x), TASK_INTERRUPTIBLE, (void *)(unsigned long)(m))

// Final wake-up of a queue about to be freed: poll waiters detach.
static inline void wake_up_pollfree(struct wait_queue_head *wq_head)
{
	if (waitqueue_active(wq_head))
		__wake_up_pollfree(wq_head);
}

// ---- the wait_event family ----
// Each sleeps until condition is true; the condition is re-tested after
// every wake-up, so spurious wake-ups are harmless. cmd is the sleep
// (schedule() or a timed sleep that updates __ret). The interruptible and
// killable forms return -ERESTARTSYS when a signal ends the sleep; the
// timed forms return 0 on time-out, else the jiffies left (at least 1).

#define ___wait_is_interruptible(state) \
	(__builtin_constant_p(state) ? ((state) == TASK_INTERRUPTIBLE || (state) == TASK_KILLABLE) : 1)

#define ___wait_cond_timeout(condition)                  \
	({                                               \
		bool __cond = (condition);               \
		if (__cond && !__ret)                    \
			__ret = 1;                       \
		__cond || !__ret;                        \
	})

#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)                        \
	({                                                                                   \
		struct wait_queue_entry __wq_entry;                                          \
		long __ret = ret;                                                            \
		init_wait_entry(&__wq_entry, (exclusive) ? WQF_EXCLUSIVE : 0);               \
		for (;;) {                                                                   \
			long __int = prepare_to_wait_event(&(wq_head), &__wq_entry, state);  \
			if (condition)                                                       \
				break;                                                       \
			if (___wait_is_interruptible(state) && __int) {                      \
				__ret = __int;                                               \
				break;                                                       \
			}                                                                    \
			cmd;                                                                 \
		}                                                                            \
		finish_wait(&(wq_head), &__wq_entry);                                        \
		__ret;                                                                       \
	})

#define __wait_event(wq_head, condition) \
	(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule())
#define wait_event(wq_head, condition)                   \
	do {                                             \
		if (condition)                           \
			break;                           \
		__wait_event(wq_head, condition);        \
	} while (0)

#define __wait_event_io(wq_head, condition) \
	(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, io_schedule())
#define wait_event_io(wq_head, condition)                \
	do {                                             \
		if (condition)                           \
			break;                           \
		__wait_event_io(wq_head, condition);     \
	} while (0)

#define __wait_event_idle(wq_head, condition) \
	(void)___wait_event(wq_head, condition, TASK_IDLE, 0, 0, schedule())
#define wait_event_idle(wq_head, condition)              \
	do {                                             \
		if (condition)                           \
			break;                           \
		__wait_event_idle(wq_head, condition);   \
	} while (0)
#define wait_event_idle_exclusive(wq_head, condition)                                    \
	do {                                                                             \
		if (condition)                                                           \
			break;                                                           \
		(void)___wait_event(wq_head, condition, TASK_IDLE, 1, 0, schedule());    \
	} while (0)

#define __wait_event_timeout(wq_head, condition, timeout)                                \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_UNINTERRUPTIBLE, 0, timeout, \
		      __ret = schedule_timeout(__ret))
#define wait_event_timeout(wq_head, condition, timeout)                                  \
	({                                                                               \
		long __ret = timeout;                                                    \
		if (!___wait_cond_timeout(condition))                                    \
			__ret = __wait_event_timeout(wq_head, condition, timeout);       \
		__ret;                                                                   \
	})

#define __wait_event_idle_timeout(wq_head, condition, timeout)                                  \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_IDLE, 0, timeout,          \
		      __ret = schedule_timeout(__ret))
#define wait_event_idle_timeout(wq_head, condition, timeout)                             \
	({                                                                               \
		long __ret = timeout;                                                    \
		if (!___wait_cond_timeout(condition))                                    \
			__ret = __wait_event_idle_timeout(wq_head, condition, timeout);  \
		__ret;                                                                   \
	})

#define __wait_event_interruptible(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule())
#define wait_event_interruptible(wq_head, condition)                                     \
	({                                                                               \
		int __ret = 0;                                                           \
		if (!(condition))                                                        \
			__ret = (int)__wait_event_interruptible(wq_head, condition);     \
		__ret;                                                                   \
	})

#define __wait_event_interruptible_exclusive(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 1, 0, schedule())
#define wait_event_interruptible_exclusive(wq_head, condition)                                   \
	({                                                                                       \
		int __ret = 0;                                                                   \
		if (!(condition))                                                                \
			__ret = (int)__wait_event_interruptible_exclusive(wq_head, condition);   \
		__ret;                                                                           \
	})

#define __wait_event_interruptible_timeout(wq_head, condition, timeout)                          \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_INTERRUPTIBLE, 0, timeout,  \
		      __ret = schedule_timeout(__ret))
#define wait_event_interruptible_timeout(wq_head, condition, timeout)                             \
	({                                                                                        \
		long __ret = timeout;                                                             \
		if (!___wait_cond_timeout(condition))                                             \
			__ret = __wait_event_interruptible_timeout(wq_head, condition, timeout);  \
		__ret;                                                                            \
	})

#define __wait_event_killable(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_KILLABLE, 0, 0, schedule())
#define wait_event_killable(wq_head, condition)                                  \
	({                                                                       \
		int __ret = 0;                                                   \
		if (!(condition))                                                \
			__ret = (int)__wait_event_killable(wq_head, condition);  \
		__ret;                                                           \
	})

#define __wait_event_killable_timeout(wq_head, condition, timeout)                           \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_KILLABLE, 0, timeout,   \
		      __ret = schedule_timeout(__ret))
#define wait_event_killable_timeout(wq_head, condition, timeout)                             \
	({                                                                                   \
		long __ret = timeout;                                                        \
		if (!___wait_cond_timeout(condition))                                        \
			__ret = __wait_event_killable_timeout(wq_head, condition, timeout);  \
		__ret;                                                                       \
	})

#define __wait_event_state(wq_head, condition, state) \
	___wait_event(wq_head, condition, state, 0, 0, schedule())
#define wait_event_state(wq_head, condition, state)                                  \
	({                                                                           \
		int __ret = 0;                                                       \
		if (!(condition))                                                    \
			__ret = (int)__wait_event_state(wq_head, condition, state);  \
		__ret;                                                               \
	})

// The _lock_irq forms are entered and left with wq_head.lock held through
// spin_lock_irq; the lock is dropped around each sleep.
#define __wait_event_lock_irq(wq_head, condition, lock, cmd)                                     \
	(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0,                      \
			    spin_unlock_irq(&lock);                                              \
			    cmd;                                                                 \
			    schedule();                                                          \
			    spin_lock_irq(&lock))
#define wait_event_lock_irq_cmd(wq_head, condition, lock, cmd)           \
	do {                                                             \
		if (condition)                                           \
			break;                                           \
		__wait_event_lock_irq(wq_head, condition, lock, cmd);    \
	} while (0)
#define wait_event_lock_irq(wq_head, condition, lock)                 \
	do {                                                          \
		if (condition)                                        \
			break;                                        \
		__wait_event_lock_irq(wq_head, condition, lock, );    \
	} while (0)

#define __wait_event_interruptible_lock_irq(wq_head, condition, lock, cmd)                      \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, spin_unlock_irq(&lock);     \
		      cmd;                                                                      \
		      schedule();                                                               \
		      spin_lock_irq(&lock))
#define wait_event_interruptible_lock_irq_cmd(wq_head, condition, lock, cmd)                          \
	({                                                                                            \
		int __ret = 0;                                                                        \
		if (!(condition))                                                                     \
			__ret = (int)__wait_event_interruptible_lock_irq(wq_head, condition, lock, cmd); \
		__ret;                                                                                \
	})
#define wait_event_interruptible_lock_irq(wq_head, condition, lock)                                 \
	({                                                                                          \
		int __ret = 0;                                                                      \
		if (!(condition))                                                                   \
			__ret = (int)__wait_event_interruptible_lock_irq(wq_head, condition, lock, ); \
		__ret;                                                                              \
	})

#define __wait_event_lock_irq_timeout(wq_head, condition, lock, timeout, state)                 \
	___wait_event(wq_head, ___wait_cond_timeout(condition), state, 0, timeout,              \
		      spin_unlock_irq(&lock);                                                   \
		      __ret = schedule_timeout(__ret);                                          \
		      spin_lock_irq(&lock))
#define wait_event_lock_irq_timeout(wq_head, condition, lock, timeout)                                  \
	({                                                                                              \
		long __ret = timeout;                                                                   \
		if (!___wait_cond_timeout(condition))                                                   \
			__ret = __wait_event_lock_irq_timeout(wq_head, condition, lock, timeout,        \
							      TASK_UNINTERRUPTIBLE);                    \
		__ret;                                                                                  \
	})
#define wait_event_interruptible_lock_irq_timeout(wq_head, condition, lock, timeout)                    \
	({                                                                                              \
		long __ret = timeout;                                                                   \
		if (!___wait_cond_timeout(condition))                                                   \
			__ret = __wait_event_lock_irq_timeout(wq_head, condition, lock, timeout,        \
							      TASK_INTERRUPTIBLE);                      \
		__ret;                                                                                  \
	})

// For callers holding wq.lock (plain or with interrupts off) around the
// wait: queues exclusively and sleeps interruptibly.
#define __wait_event_interruptible_locked(wq, condition, exclusive, fn)          \
	({                                                                       \
		int __ret;                                                       \
		DEFINE_WAIT(__wait);                                             \
		if (exclusive)                                                   \
			__wait.flags |= WQF_EXCLUSIVE;                           \
		do {                                                             \
			__ret = fn(&(wq), &__wait);                              \
			if (__ret)                                               \
				break;                                           \
		} while (!(condition));                                          \
		__remove_wait_queue(&(wq), &__wait);                             \
		__set_current_state(TASK_RUNNING);                               \
		__ret;                                                           \
	})
#define wait_event_interruptible_locked(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 0, do_wait_intr))
#define wait_event_interruptible_locked_irq(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 0, do_wait_intr_irq))
#define wait_event_interruptible_exclusive_locked(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 1, do_wait_intr))
#define wait_event_interruptible_exclusive_locked_irq(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 1, do_wait_intr_irq))
