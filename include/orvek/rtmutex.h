// Priority-inheritance mutexes: while a higher-priority task waits, the
// owner runs at the waiter's priority, along whole chains of blocked
// owners. Waiters are served in priority order.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/rbtree.h>
#include <orvek/spinlock.h>
#include <orvek/thread_safety.h>

struct task_struct;

struct rt_mutex_base {
	raw_spinlock_t wait_lock;  // taken with interrupts disabled
	struct rb_root_cached waiters __guarded_by(wait_lock);
	// Owner task; bit 0 set while there are waiters, which sends every
	// locker and unlocker into the slow path.
	struct task_struct *owner;
};

struct __capability("rt_mutex") rt_mutex {
	struct rt_mutex_base rtmutex;
};

struct rt_waiter_node {
	struct rb_node entry;
	int prio;
	u64 deadline;
};

// On the waiter's stack. tree is guarded by the lock's wait_lock, pi_tree
// by the owner's pi_lock.
struct rt_mutex_waiter {
	struct rt_waiter_node tree;
	struct rt_waiter_node pi_tree;
	struct task_struct *task;
	struct rt_mutex_base *lock;
	unsigned int wake_state;
	struct ww_acquire_ctx *ww_ctx;
};

#define RT_MUTEX_HAS_WAITERS 1UL

#define __RT_MUTEX_BASE_INITIALIZER(name) {__RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), RB_ROOT_CACHED, nullptr}
#define __RT_MUTEX_INITIALIZER(name) {__RT_MUTEX_BASE_INITIALIZER(name.rtmutex)}
#define DEFINE_RT_MUTEX(name) struct rt_mutex name = __RT_MUTEX_INITIALIZER(name)

__BEGIN_DECLS
// The longest lock chain walked (sysctl kernel.max_lock_depth).
extern int max_lock_depth;

void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key);
void rt_mutex_base_init(struct rt_mutex_base *rtb);
void rt_mutex_lock(struct rt_mutex *lock) __acquires(lock);
int rt_mutex_lock_interruptible(struct rt_mutex *lock) __try_acquires(0, lock);
int rt_mutex_lock_killable(struct rt_mutex *lock) __try_acquires(0, lock);
int rt_mutex_trylock(struct rt_mutex *lock) __try_acquires(1, lock);
void rt_mutex_unlock(struct rt_mutex *lock) __releases(lock);
void rt_mutex_adjust_pi(struct task_struct *task);

// The futex priority-inheritance protocol's pieces.
struct wake_q_head;
struct hrtimer_sleeper;
int rt_mutex_futex_trylock(struct rt_mutex_base *lock);
int __rt_mutex_futex_trylock(struct rt_mutex_base *lock);
bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct wake_q_head *wqh);
void rt_mutex_futex_unlock(struct rt_mutex_base *lock);
void rt_mutex_postunlock(struct wake_q_head *wqh);
void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *proxy_owner);
void rt_mutex_proxy_unlock(struct rt_mutex_base *lock);
int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter);
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter);
void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter);
__END_DECLS

#define rt_mutex_init(mutex)                                        \
	do {                                                        \
		static struct lock_class_key __key;                 \
		__rt_mutex_init((mutex), __func__, &__key);         \
	} while (0)

static inline bool rt_mutex_base_is_locked(struct rt_mutex_base *lock)
{
	return READ_ONCE(lock->owner) != nullptr;
}
