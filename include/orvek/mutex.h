// Sleeping mutual exclusion for process context.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>

struct optimistic_spin_queue {
	atomic_t tail;	// CPU number plus 1 of the last queued spinner, 0 empty
};

struct lock_class_key {
	char dummy;
};

struct mutex {
	// The owning task with three flag bits in its low bits; 0 unlocked.
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	struct optimistic_spin_queue osq;
	struct list_head wait_list; // guarded by wait_lock
};

#define __MUTEX_INITIALIZER(name) \
	{ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), {ATOMIC_INIT(0)}, LIST_HEAD_INIT(name.wait_list)}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_lock_killable(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
__END_DECLS

#define mutex_init(lock)                                        \
	do {                                                    \
		static struct lock_class_key __key;             \
		__mutex_init((lock), #lock, &__key);            \
	} while (0)

struct mutex_guard {
	struct mutex *lock;
	explicit mutex_guard(struct mutex *l) : lock(l) { mutex_lock(l); }
	~mutex_guard() { mutex_unlock(lock); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
};
