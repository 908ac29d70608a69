// Wait/wound mutexes: one task takes an unordered set of mutexes of one
// class under an acquire context without deadlocking against another;
// the older context (smaller stamp) wins. A context told -EDEADLK releases
// every lock of the class and starts over.
#pragma once

#include <orvek/mutex.h>
#include <orvek/sched.h>

struct ww_class {
	atomic_long_t stamp;
	struct lock_class_key acquire_key;
	struct lock_class_key mutex_key;
	const char *acquire_name;
	const char *mutex_name;
	unsigned int is_wait_die;  // policy: wait-die, else wound-wait
};

// Used by one task only, so its fields need no lock, except wounded,
// which an older context sets while holding the lock's wait_lock.
struct ww_acquire_ctx {
	struct task_struct *task;
	unsigned long stamp;	 // smaller is older
	unsigned int acquired;	 // locks of the class held under this context
	unsigned short wounded;
	unsigned short is_wait_die;
};

struct ww_mutex {
	struct mutex base;
	struct ww_acquire_ctx *ctx;  // the holder's context, or null
};

#define __WW_CLASS_INITIALIZER(class, wait_die) \
	{ATOMIC_LONG_INIT(0), {}, {}, #class "_acquire", #class "_mutex", (wait_die)}
#define DEFINE_WD_CLASS(class) struct ww_class class = __WW_CLASS_INITIALIZER(class, 1)
#define DEFINE_WW_CLASS(class) struct ww_class class = __WW_CLASS_INITIALIZER(class, 0)

static inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	__mutex_init(&lock->base, ww_class->mutex_name, &ww_class->mutex_key);
	lock->ctx = nullptr;
}

static inline void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class)
{
	ctx->task = current;
	ctx->stamp = (unsigned long)atomic_long_inc_return(&ww_class->stamp);
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->is_wait_die = (unsigned short)ww_class->is_wait_die;
}

static inline void ww_acquire_done(struct ww_acquire_ctx *ctx)
{
	(void)ctx;
}

static inline void ww_acquire_fini(struct ww_acquire_ctx *ctx)
{
	(void)ctx;
}

static inline bool ww_mutex_is_locked(struct ww_mutex *lock)
{
	return mutex_is_locked(&lock->base);
}

__BEGIN_DECLS
// 0, -EALREADY (ctx already holds it) or -EDEADLK (back off); the
// interruptible form also -EINTR.
int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
int ww_mutex_trylock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
void ww_mutex_unlock(struct ww_mutex *lock);
__END_DECLS

// After -EDEADLK, with nothing of the class held: waits for the lock.
static inline void ww_mutex_lock_slow(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	(void)ww_mutex_lock(lock, ctx);
}
