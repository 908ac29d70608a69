// Wait queues: tasks sleep on a queue until a condition they test becomes
// true; wakers change the condition, then wake the queue.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

// Entry flags: woken one at a time, and a flag for the owner's own use.
#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_CUSTOM 0x08

struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *priv;
	wait_queue_func_t func;
	struct list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head; // guarded by lock
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {__SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head)}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

__BEGIN_DECLS
void init_waitqueue_head(struct wait_queue_head *wq_head);
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key);
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
// Wakes one task that is not exclusive, as a synchronous wake-up, with key.
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void schedule(void);
__END_DECLS

static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->priv = nullptr;
	wq_entry->func = func;
}

static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)

// Sleeps until condition is true; the condition is re-tested after every
// wake-up, so spurious wake-ups are harmless.
#define wait_event(wq_head, condition)                                                 \
	do {                                                                           \
		if (condition)                                                         \
			break;                                                         \
		struct wait_queue_entry __wq_entry;                                    \
		init_wait_entry(&__wq_entry, 0);                                       \
		for (;;) {                                                             \
			prepare_to_wait_event(&(wq_head), &__wq_entry, TASK_UNINTERRUPTIBLE); \
			if (condition)                                                 \
				break;                                                 \
			schedule();                                                    \
		}                                                                      \
		finish_wait(&(wq_head), &__wq_entry);                                  \
	} while (0)
