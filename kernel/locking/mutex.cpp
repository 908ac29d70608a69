// Mutexes with optimistic spinning and hand-off, and wait/wound mutexes
// on top of them. Process context only. wait_list and the waiters' links
// change only under wait_lock; the owner word changes only by atomic
// operations. Wake-ups are queued under wait_lock and issued after it.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/trace/lock.h>
#include <orvek/ww_mutex.h>

static inline struct task_struct *__owner_task(unsigned long owner)
{
	return (struct task_struct *)(owner & ~MUTEX_FLAGS);
}

extern "C" struct task_struct *__mutex_owner(struct mutex *lock)
{
	return __owner_task((unsigned long)atomic_long_read(&lock->owner));
}

static inline bool owner_on_cpu(struct task_struct *owner)
{
	return task_on_cpu(owner) && !pv_vcpu_is_preempted(task_cpu(owner));
}

// Takes the lock (returns null), or, with handoff, asks the owner's next
// unlock to hand it over; otherwise returns the owner seen.
static struct task_struct *__mutex_trylock_common(struct mutex *lock, bool handoff)
{
	unsigned long curr = (unsigned long)current;
	long owner = atomic_long_read(&lock->owner);

	for (;;) {
		unsigned long flags = (unsigned long)owner & MUTEX_FLAGS;
		unsigned long task = (unsigned long)owner & ~MUTEX_FLAGS;

		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				if (task != curr)
					break;
				flags &= ~MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					break;
				flags |= MUTEX_FLAG_HANDOFF;
			} else {
				break;
			}
		} else {
			task = curr;
		}
		if (atomic_long_try_cmpxchg(&lock->owner, &owner, (long)(task | flags))) {
			if (task == curr)
				return nullptr;
			break;
		}
	}
	return __owner_task((unsigned long)owner);
}

static inline bool __mutex_trylock(struct mutex *lock)
{
	return !__mutex_trylock_common(lock, false);
}

static __always_inline bool __mutex_trylock_fast(struct mutex *lock)
{
	long zero = 0;
	return atomic_long_try_cmpxchg(&lock->owner, &zero, (long)current);
}

static __always_inline bool __mutex_unlock_fast(struct mutex *lock)
{
	long curr = (long)current;
	return __atomic_compare_exchange_n(&lock->owner.counter, &curr, 0L, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

static inline bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter) __no_thread_safety_analysis
{
	// Read without wait_lock: a stale answer only delays hand-off.
	return READ_ONCE(lock->wait_list.next) == &waiter->list;
}

static void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *pos)
	__must_hold(lock->wait_lock)
{
	list_add_tail(&waiter->list, pos);
	if (__mutex_waiter_is_first(lock, waiter))
		atomic_long_or((long)MUTEX_FLAG_WAITERS, &lock->owner);
}

static void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter) __must_hold(lock->wait_lock)
{
	list_del(&waiter->list);
	if (likely(list_empty(&lock->wait_list)))
		atomic_long_andnot((long)MUTEX_FLAGS, &lock->owner);
}

// Gives the lock to task (or frees it for a null task), never letting it
// be free in between when a task is named.
static void __mutex_handoff(struct mutex *lock, struct task_struct *task)
{
	long owner = atomic_long_read(&lock->owner);
	for (;;) {
		long next = (owner & (long)MUTEX_FLAG_WAITERS) | (long)task;
		if (task)
			next |= (long)MUTEX_FLAG_PICKUP;
		if (atomic_long_try_cmpxchg(&lock->owner, &owner, next))
			break;
	}
}

// ---- wait/wound additions ----

static inline bool __ww_ctx_less(struct ww_acquire_ctx *a, struct ww_acquire_ctx *b)
{
	// a is younger than b; signed so that stamps compare across wrap-around.
	return (long)(a->stamp - b->stamp) > 0;
}

static inline int __ww_mutex_kill(struct ww_acquire_ctx *ww_ctx)
{
	return ww_ctx->acquired > 0 ? -EDEADLK : 0;
}

// Wait-die: a younger waiter holding locks must back off; wake it so it
// sees that.
static bool __ww_mutex_die(struct mutex_waiter *waiter, struct ww_acquire_ctx *ww_ctx, struct wake_q_head *wake_q)
{
	if (!ww_ctx->is_wait_die)
		return false;
	if (waiter->ww_ctx->acquired && __ww_ctx_less(waiter->ww_ctx, ww_ctx))
		wake_q_add(wake_q, waiter->task);
	return true;
}

// Wound-wait: an older requester wounds a younger holder.
static bool __ww_mutex_wound(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct ww_acquire_ctx *hold_ctx,
			     struct wake_q_head *wake_q)
{
	struct task_struct *owner = __mutex_owner(lock);

	if (!hold_ctx || !owner)
		return false;
	if (ww_ctx->acquired > 0 && __ww_ctx_less(hold_ctx, ww_ctx)) {
		WRITE_ONCE(hold_ctx->wounded, 1);
		if (owner != current)
			wake_q_add(wake_q, owner);
		return true;
	}
	return false;
}

static void __ww_mutex_check_waiters(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct wake_q_head *wake_q)
	__must_hold(lock->wait_lock)
{
	struct mutex_waiter *cur;

	list_for_each_entry(cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_mutex_die(cur, ww_ctx, wake_q) || __ww_mutex_wound(lock, cur->ww_ctx, ww_ctx, wake_q))
			break;
	}
}

static inline void ww_mutex_lock_acquired(struct ww_mutex *ww, struct ww_acquire_ctx *ww_ctx)
{
	ww_ctx->acquired++;
	WRITE_ONCE(ww->ctx, ww_ctx);
}

// After a lock-free acquisition: either the new holder sees the waiters
// bit or a waiter sees its context.
static void ww_mutex_set_context_fastpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	ww_mutex_lock_acquired(lock, ctx);
	smp_mb();
	if (likely(!(atomic_long_read(&lock->base.owner) & (long)MUTEX_FLAG_WAITERS)))
		return;
	DEFINE_WAKE_Q(wake_q);
	raw_spin_lock(&lock->base.wait_lock);
	__ww_mutex_check_waiters(&lock->base, ctx, &wake_q);
	raw_spin_unlock(&lock->base.wait_lock);
	wake_up_q(&wake_q);
}

static int __ww_mutex_add_waiter(struct mutex_waiter *waiter, struct mutex *lock, struct ww_acquire_ctx *ww_ctx,
				 struct wake_q_head *wake_q) __must_hold(lock->wait_lock)
{
	struct list_head *pos = &lock->wait_list;
	struct mutex_waiter *cur;

	if (!ww_ctx) {
		__mutex_add_waiter(lock, waiter, pos);
		return 0;
	}
	// Waiters with a context stand oldest first among themselves.
	for (cur = list_last_entry(&lock->wait_list, struct mutex_waiter, list); !list_entry_is_head(cur, &lock->wait_list, list);
	     cur = list_prev_entry(cur, list)) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_ctx_less(ww_ctx, cur->ww_ctx)) {
			if (ww_ctx->is_wait_die) {
				int ret = __ww_mutex_kill(ww_ctx);
				if (ret)
					return ret;
			}
			break;
		}
		pos = &cur->list;
		__ww_mutex_die(cur, ww_ctx, wake_q);
	}
	__mutex_add_waiter(lock, waiter, pos);

	if (!ww_ctx->is_wait_die) {
		struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
		smp_mb();
		__ww_mutex_wound(lock, ww_ctx, READ_ONCE(ww->ctx), wake_q);
	}
	return 0;
}

static int __ww_mutex_check_kill(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ctx)
	__must_hold(lock->wait_lock)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
	struct ww_acquire_ctx *hold_ctx = READ_ONCE(ww->ctx);
	struct mutex_waiter *cur;

	if (ctx->acquired == 0)
		return 0;
	if (!ctx->is_wait_die)
		return READ_ONCE(ctx->wounded) ? __ww_mutex_kill(ctx) : 0;
	if (hold_ctx && __ww_ctx_less(ctx, hold_ctx))
		return __ww_mutex_kill(ctx);
	for (cur = list_prev_entry(waiter, list); !list_entry_is_head(cur, &lock->wait_list, list);
	     cur = list_prev_entry(cur, list)) {
		if (cur->ww_ctx)
			return __ww_mutex_kill(ctx);
	}
	return 0;
}

static bool ww_mutex_spin_on_owner(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct mutex_waiter *waiter)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

	if (ww_ctx->acquired > 0 && READ_ONCE(ww->ctx))
		return false;
	if (!waiter && (atomic_long_read(&lock->owner) & (long)MUTEX_FLAG_WAITERS))
		return false;
	if (waiter && !__mutex_waiter_is_first(lock, waiter))
		return false;
	return true;
}

// ---- optimistic spinning ----

// Spins while owner holds the lock and runs; false when spinning should
// stop. The owner's descriptor is read without a reference: preemption
// is disabled, so it cannot be freed under us.
static bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner, struct ww_acquire_ctx *ww_ctx,
				struct mutex_waiter *waiter)
{
	while (__mutex_owner(lock) == owner) {
		if (!owner_on_cpu(owner) || need_resched())
			return false;
		if (ww_ctx && !ww_mutex_spin_on_owner(lock, ww_ctx, waiter))
			return false;
		cpu_relax();
	}
	return true;
}

static bool mutex_can_spin_on_owner(struct mutex *lock)
{
	if (need_resched())
		return false;
	struct task_struct *owner = __mutex_owner(lock);
	return !owner || owner_on_cpu(owner);
}

static bool mutex_optimistic_spin(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			goto fail;
		if (!osq_lock(&lock->osq))
			goto fail;
	}
	for (;;) {
		struct task_struct *owner = __mutex_trylock_common(lock, false);
		if (!owner)
			break;
		if (!mutex_spin_on_owner(lock, owner, ww_ctx, waiter))
			goto fail_unlock;
		cpu_relax();
	}
	if (!waiter)
		osq_unlock(&lock->osq);
	return true;

fail_unlock:
	if (!waiter)
		osq_unlock(&lock->osq);
fail:
	if (need_resched()) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

// ---- the common slow path ----

static int __mutex_lock_common(struct mutex *lock, unsigned int state, struct ww_acquire_ctx *ww_ctx)
	__no_thread_safety_analysis // wait_lock is dropped and retaken around each sleep
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
	struct mutex_waiter waiter;
	DEFINE_WAKE_Q(wake_q);
	int ret;

	might_sleep();
	if (ww_ctx) {
		if (unlikely(ww_ctx == READ_ONCE(ww->ctx)))
			return -EALREADY;
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	preempt_disable();
	trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);
	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, ww_ctx, nullptr)) {
		if (ww_ctx)
			ww_mutex_set_context_fastpath(ww, ww_ctx);
		trace_contention_end(lock, 0);
		preempt_enable();
		return 0;
	}

	raw_spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		if (ww_ctx)
			__ww_mutex_check_waiters(lock, ww_ctx, &wake_q);
		goto skip_wait;
	}

	waiter.task = current;
	waiter.ww_ctx = ww_ctx;
	ret = __ww_mutex_add_waiter(&waiter, lock, ww_ctx, &wake_q);
	if (ret)
		goto err_early_kill;

	set_current_state(state);
	trace_contention_begin(lock, LCB_F_MUTEX);
	for (;;) {
		bool first;

		if (__mutex_trylock(lock))
			goto acquired;
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			goto err;
		}
		if (ww_ctx) {
			ret = __ww_mutex_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}
		raw_spin_unlock(&lock->wait_lock);
		wake_up_q(&wake_q);
		wake_q.first = WAKE_Q_TAIL;
		wake_q.lastp = &wake_q.first;
		schedule_preempt_disabled();

		first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);
		if (!__mutex_trylock_common(lock, first))
			break;
		if (first) {
			trace_contention_begin(lock, LCB_F_MUTEX | LCB_F_SPIN);
			if (mutex_optimistic_spin(lock, ww_ctx, &waiter))
				break;
			trace_contention_begin(lock, LCB_F_MUTEX);
		}
		raw_spin_lock(&lock->wait_lock);
	}
	raw_spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);
	if (ww_ctx && !ww_ctx->is_wait_die && !__mutex_waiter_is_first(lock, &waiter))
		__ww_mutex_check_waiters(lock, ww_ctx, &wake_q);
	__mutex_remove_waiter(lock, &waiter);
skip_wait:
	trace_contention_end(lock, 0);
	if (ww_ctx)
		ww_mutex_lock_acquired(ww, ww_ctx);
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
	preempt_enable();
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
err_early_kill:
	trace_contention_end(lock, ret);
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
	preempt_enable();
	return ret;
}

static noinline void __mutex_unlock_slowpath(struct mutex *lock) __no_thread_safety_analysis
{
	struct task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	long owner = atomic_long_read(&lock->owner);

	for (;;) {
		if (owner & (long)MUTEX_FLAG_HANDOFF)
			break;
		if (__atomic_compare_exchange_n(&lock->owner.counter, &owner, owner & (long)MUTEX_FLAGS, false,
						__ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
			if (owner & (long)MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	raw_spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & (long)MUTEX_FLAG_HANDOFF)
		__mutex_handoff(lock, next);
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
}

extern "C" {

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key) __no_thread_safety_analysis
{
	(void)name;
	(void)key;
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->osq);
	INIT_LIST_HEAD(&lock->wait_list);
}

bool mutex_is_locked(struct mutex *lock)
{
	return __mutex_owner(lock) != nullptr;
}

static noinline void __mutex_lock_slowpath(struct mutex *lock)
{
	__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr);
}
static noinline int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_INTERRUPTIBLE, nullptr);
}
static noinline int __mutex_lock_killable_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_KILLABLE, nullptr);
}

void mutex_lock(struct mutex *lock) __no_thread_safety_analysis
{
	might_sleep();
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

int mutex_lock_interruptible(struct mutex *lock) __no_thread_safety_analysis
{
	might_sleep();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

int mutex_lock_killable(struct mutex *lock) __no_thread_safety_analysis
{
	might_sleep();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

void mutex_lock_io(struct mutex *lock) __no_thread_safety_analysis
{
	int token = io_schedule_prepare();
	mutex_lock(lock);
	io_schedule_finish(token);
}

int mutex_trylock(struct mutex *lock) __no_thread_safety_analysis
{
	return __mutex_trylock(lock);
}

void mutex_unlock(struct mutex *lock) __no_thread_safety_analysis
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __no_thread_safety_analysis
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __no_thread_safety_analysis
{
	might_sleep();
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __mutex_lock_common(&lock->base, TASK_UNINTERRUPTIBLE, ctx);
}

int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __no_thread_safety_analysis
{
	might_sleep();
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __mutex_lock_common(&lock->base, TASK_INTERRUPTIBLE, ctx);
}

int ww_mutex_trylock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __no_thread_safety_analysis
{
	if (!ctx)
		return mutex_trylock(&lock->base);
	if (ctx->acquired == 0)
		ctx->wounded = 0;
	if (__mutex_trylock(&lock->base)) {
		ww_mutex_set_context_fastpath(lock, ctx);
		return 1;
	}
	return 0;
}

void ww_mutex_unlock(struct ww_mutex *lock) __no_thread_safety_analysis
{
	if (lock->ctx) {
		if (lock->ctx->acquired > 0)
			lock->ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(&lock->base);
}

} // extern "C"
