// Sleeping mutual exclusion for process context. The owner is a task; an
// uncontended lock or unlock is one compare-and-exchange of the owner word.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/osq_lock.h>
#include <orvek/spinlock.h>
#include <orvek/thread_safety.h>

struct lock_class_key {
	char dummy;
};

struct task_struct;
struct ww_acquire_ctx;

struct __capability("mutex") mutex {
	// The owning task with three flag bits in its low bits; 0 unlocked.
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	struct optimistic_spin_queue osq;
	struct list_head wait_list __guarded_by(wait_lock);
};

// Flag bits in the owner word.
#define MUTEX_FLAG_WAITERS 0x01UL  // the wait list is not empty
#define MUTEX_FLAG_HANDOFF 0x02UL  // the first waiter asks for the lock
#define MUTEX_FLAG_PICKUP 0x04UL   // handed to the task in the word
#define MUTEX_FLAGS 0x07UL

// On the waiter's stack, linked on wait_list under wait_lock.
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx;
};

#define __MUTEX_INITIALIZER(name) \
	{ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), {ATOMIC_INIT(0)}, LIST_HEAD_INIT(name.wait_list)}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
void mutex_lock(struct mutex *lock) __acquires(lock);
int mutex_lock_interruptible(struct mutex *lock) __try_acquires(0, lock);
int mutex_lock_killable(struct mutex *lock) __try_acquires(0, lock);
void mutex_lock_io(struct mutex *lock) __acquires(lock);
int mutex_trylock(struct mutex *lock) __try_acquires(1, lock);
void mutex_unlock(struct mutex *lock) __releases(lock);
bool mutex_is_locked(struct mutex *lock);
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __try_acquires(1, lock);

// The owner word's task part.
struct task_struct *__mutex_owner(struct mutex *lock);
__END_DECLS

#define mutex_lock_nested(lock, subclass) mutex_lock(lock)
#define mutex_lock_interruptible_nested(lock, subclass) mutex_lock_interruptible(lock)
#define mutex_lock_killable_nested(lock, subclass) mutex_lock_killable(lock)
#define lockdep_assert_held_once(lock) ((void)0)

#define mutex_init(lock)                                        \
	do {                                                    \
		static struct lock_class_key __key;             \
		__mutex_init((lock), #lock, &__key);            \
	} while (0)

struct __scoped_capability mutex_guard {
	struct mutex *lock;
	explicit mutex_guard(struct mutex *l) __acquires(l) : lock(l) { mutex_lock(l); }
	~mutex_guard() __releases() { mutex_unlock(lock); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
};
