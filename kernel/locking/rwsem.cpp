// Reader-writer semaphores. Process context for the down paths; up_read
// and up_write may run with interrupts off, so wait_lock is always taken
// with interrupts disabled. count changes only atomically; wait_list only
// under wait_lock; owner is a spinning hint. A reader learns that it was
// granted the lock from the release store of null into its waiter's task.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/preempt.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/trace/lock.h>

enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE, RWSEM_WAITING_FOR_READ };

struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;  // null once a reader was granted the lock
	enum rwsem_waiter_type type;
	unsigned long timeout;	   // jiffies after which it may ask for hand-off
	bool handoff_set;
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY,
	RWSEM_WAKE_READERS,
	RWSEM_WAKE_READ_OWNED,
};

enum owner_state {
	OWNER_NULL = 1 << 0,
	OWNER_WRITER = 1 << 1,
	OWNER_READER = 1 << 2,
	OWNER_NONSPINNABLE = 1 << 3,
};
#define OWNER_SPINNABLE (OWNER_NULL | OWNER_WRITER | OWNER_READER)

#define RWSEM_WAIT_TIMEOUT 4
#define MAX_READERS_WAKEUP 0x100

static inline void rwsem_set_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, (long)current);
}

static inline void rwsem_clear_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, 0);
}

static inline bool rwsem_test_oflags(struct rw_semaphore *sem, long flags)
{
	return atomic_long_read(&sem->owner) & flags;
}

static inline void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	long val = (long)owner | (long)RWSEM_READER_OWNED | (atomic_long_read(&sem->owner) & (long)RWSEM_NONSPINNABLE);
	atomic_long_set(&sem->owner, val);
}

static inline void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	__rwsem_set_reader_owned(sem, current);
}

static inline void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	long owner = atomic_long_read(&sem->owner);
	do {
		if (!(owner & (long)RWSEM_READER_OWNED))
			break;
		if (owner & (long)RWSEM_NONSPINNABLE)
			break;
	} while (!atomic_long_try_cmpxchg(&sem->owner, &owner, owner | (long)RWSEM_NONSPINNABLE));
}

static inline void clear_nonspinnable(struct rw_semaphore *sem)
{
	if (unlikely(rwsem_test_oflags(sem, (long)RWSEM_NONSPINNABLE)))
		atomic_long_andnot((long)RWSEM_NONSPINNABLE, &sem->owner);
}

static inline struct task_struct *rwsem_owner_flags(struct rw_semaphore *sem, unsigned long *pflags)
{
	unsigned long owner = (unsigned long)atomic_long_read(&sem->owner);
	*pflags = owner & RWSEM_OWNER_FLAGS_MASK;
	return (struct task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
}

static inline bool rwsem_read_trylock(struct rw_semaphore *sem, long *cntp)
{
	*cntp = atomic_long_add_return((long)RWSEM_READER_BIAS, &sem->count);
	if (WARN_ON_ONCE(*cntp < 0))
		rwsem_set_nonspinnable(sem);
	if (!(*cntp & (long)RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

static inline bool rwsem_write_trylock(struct rw_semaphore *sem)
{
	long tmp = 0;
	if (atomic_long_try_cmpxchg(&sem->count, &tmp, (long)RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

static inline struct rwsem_waiter *rwsem_first_waiter(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

// Removes waiter; true when others remain. An emptied list clears the
// waiters and hand-off bits.
static inline bool rwsem_del_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter) __must_hold(sem->wait_lock)
{
	list_del(&waiter->list);
	if (likely(!list_empty(&sem->wait_list)))
		return true;
	atomic_long_andnot((long)(RWSEM_FLAG_HANDOFF | RWSEM_FLAG_WAITERS), &sem->count);
	return false;
}

// Collects the tasks to wake: the first waiter if it is a writer (it
// retries itself), or up to MAX_READERS_WAKEUP readers, granted the lock
// here with one count update.
static void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
	__must_hold(sem->wait_lock)
{
	struct rwsem_waiter *waiter, *tmp;
	long oldcount, woken = 0, adjustment = 0;
	LIST_HEAD(wlist);

	waiter = rwsem_first_waiter(sem);
	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	// A reader-count overflow: grant no more read locks.
	if (unlikely(atomic_long_read(&sem->count) < 0))
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		adjustment = (long)RWSEM_READER_BIAS;
		oldcount = atomic_long_fetch_add(adjustment, &sem->count);
		if (unlikely(oldcount & (long)RWSEM_WRITER_MASK)) {
			// A writer stole the lock; a reader that waited too long
			// asks for a hand-off instead.
			if (time_after(jiffies, waiter->timeout)) {
				waiter->handoff_set = true;
				if (!(oldcount & (long)RWSEM_FLAG_HANDOFF))
					adjustment -= (long)RWSEM_FLAG_HANDOFF;
			}
			atomic_long_add(-adjustment, &sem->count);
			return;
		}
		__rwsem_set_reader_owned(sem, waiter->task);
	} else {
		oldcount = atomic_long_read(&sem->count);
	}

	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (unlikely(woken >= MAX_READERS_WAKEUP))
			break;
	}

	adjustment = woken * (long)RWSEM_READER_BIAS - adjustment;
	if (list_empty(&sem->wait_list)) {
		adjustment -= (long)RWSEM_FLAG_WAITERS;
		if (oldcount & (long)RWSEM_FLAG_HANDOFF)
			adjustment -= (long)RWSEM_FLAG_HANDOFF;
	} else if (woken && (oldcount & (long)RWSEM_FLAG_HANDOFF)) {
		adjustment -= (long)RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		atomic_long_add(adjustment, &sem->count);

	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;
		get_task_struct(tsk);
		// The waiter may return and its stack frame go once task is null.
		smp_store_release(&waiter->task, (struct task_struct *)nullptr);
		wake_q_add_safe(wake_q, tsk);
	}
}

// Removes a waiter that gives up, waking the next one if it was first;
// drops wait_lock and issues the wake-ups.
static void rwsem_del_wake_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter, struct wake_q_head *wake_q)
	__releases(sem->wait_lock) __no_thread_safety_analysis
{
	bool first = rwsem_first_waiter(sem) == waiter;
	if (rwsem_del_waiter(sem, waiter) && first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	if (!wake_q_empty(wake_q))
		wake_up_q(wake_q);
}

// Holding wait_lock: takes the lock for waiter, or sets hand-off for it
// when it waited too long (or is real-time), then fails.
static bool rwsem_try_write_lock(struct rw_semaphore *sem, struct rwsem_waiter *waiter) __must_hold(sem->wait_lock)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	long count = atomic_long_read(&sem->count), newc;

	do {
		bool has_handoff = count & (long)RWSEM_FLAG_HANDOFF;
		if (has_handoff && first->handoff_set && waiter != first)
			return false;
		if (count & (long)RWSEM_LOCK_MASK) {
			if (has_handoff || (!rt_task(waiter->task) && !time_after(jiffies, waiter->timeout)))
				return false;
			newc = count | (long)RWSEM_FLAG_HANDOFF;
		} else {
			newc = (count | (long)RWSEM_WRITER_LOCKED) & ~(long)RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				newc &= ~(long)RWSEM_FLAG_WAITERS;
		}
	} while (!atomic_long_try_cmpxchg(&sem->count, &count, newc));

	if (newc & (long)RWSEM_FLAG_HANDOFF) {
		first->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

static void rwsem_cond_wake_waiter(struct rw_semaphore *sem, long count, struct wake_q_head *wake_q)
	__must_hold(sem->wait_lock)
{
	enum rwsem_wake_type wake_type;

	if (count & (long)RWSEM_WRITER_MASK)
		return;
	if (count & (long)RWSEM_READER_MASK) {
		wake_type = RWSEM_WAKE_READERS;
	} else {
		wake_type = RWSEM_WAKE_ANY;
		clear_nonspinnable(sem);
	}
	rwsem_mark_wake(sem, wake_type, wake_q);
}

// ---- optimistic spinning of writers ----

static inline bool owner_on_cpu(struct task_struct *owner)
{
	return task_on_cpu(owner) && !pv_vcpu_is_preempted(task_cpu(owner));
}

static inline enum owner_state rwsem_owner_state(struct task_struct *owner, unsigned long flags)
{
	if (flags & RWSEM_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (flags & RWSEM_READER_OWNED)
		return OWNER_READER;
	return owner ? OWNER_WRITER : OWNER_NULL;
}

// The owner task is read without a reference: preemption is disabled.
static enum owner_state rwsem_spin_on_owner(struct rw_semaphore *sem)
{
	unsigned long flags, new_flags;
	struct task_struct *owner = rwsem_owner_flags(sem, &flags);
	enum owner_state state = rwsem_owner_state(owner, flags);

	if (state != OWNER_WRITER)
		return state;
	for (;;) {
		struct task_struct *n = rwsem_owner_flags(sem, &new_flags);
		if (n != owner || new_flags != flags)
			return rwsem_owner_state(n, new_flags);
		if (need_resched() || !owner_on_cpu(owner))
			return OWNER_NONSPINNABLE;
		cpu_relax();
	}
}

static bool rwsem_can_spin_on_owner(struct rw_semaphore *sem)
{
	struct task_struct *owner;
	unsigned long flags;
	bool ret = true;

	if (need_resched())
		return false;
	preempt_disable();
	owner = rwsem_owner_flags(sem, &flags);
	if ((flags & RWSEM_NONSPINNABLE) || (owner && !(flags & RWSEM_READER_OWNED) && !owner_on_cpu(owner)))
		ret = false;
	preempt_enable();
	return ret;
}

static bool rwsem_try_write_lock_unqueued(struct rw_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while (!(count & (long)(RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count | (long)RWSEM_WRITER_LOCKED)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

// How long a writer may spin on reader owners: 10 to 25 microseconds.
static inline u64 rwsem_rspin_threshold(struct rw_semaphore *sem)
{
	long readers = atomic_long_read(&sem->count) >> RWSEM_READER_SHIFT;
	if (readers > 30)
		readers = 30;
	return sched_clock() + (u64)((20 + readers) * 1000 / 2);
}

static bool rwsem_optimistic_spin(struct rw_semaphore *sem)
{
	bool taken = false;
	int prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;

	preempt_disable();
	if (!osq_lock(&sem->osq))
		goto done;
	for (;;) {
		enum owner_state owner_state = rwsem_spin_on_owner(sem);
		if (!(owner_state & OWNER_SPINNABLE))
			break;
		taken = rwsem_try_write_lock_unqueued(sem);
		if (taken)
			break;
		if (owner_state == OWNER_READER) {
			if (prev_owner_state != OWNER_READER) {
				if (rwsem_test_oflags(sem, (long)RWSEM_NONSPINNABLE))
					break;
				rspin_threshold = rwsem_rspin_threshold(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && sched_clock() > rspin_threshold) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (owner_state != OWNER_WRITER) {
			if (need_resched())
				break;
			if (rt_task(current) && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
done:
	preempt_enable();
	return taken;
}

// ---- slow paths ----

// Entered with preemption disabled and the reader bias already added.
static int rwsem_down_read_slowpath(struct rw_semaphore *sem, long count, long state) __no_thread_safety_analysis
{
	long adjustment = -(long)RWSEM_READER_BIAS;
	long rcnt = count >> RWSEM_READER_SHIFT;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	// No stealing while readers own it: a stream of readers would
	// starve the sleeping waiters.
	if (rwsem_test_oflags(sem, (long)RWSEM_READER_OWNED) && rcnt > 1 && !(count & (long)RWSEM_WRITER_LOCKED))
		goto queue;

	if (!(count & (long)(RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		if (rcnt == 1 && (count & (long)RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		// Nobody waits and no writer holds it: the bias already
		// counts this reader in.
		if (!(atomic_long_read(&sem->count) & (long)RWSEM_WRITER_MASK)) {
			smp_rmb();
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += (long)RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);
	count = atomic_long_add_return(adjustment, &sem->count);
	rwsem_cond_wake_waiter(sem, count, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);

	trace_contention_begin(sem, LCB_F_READ);
	for (;;) {
		set_current_state(state);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task)
				goto out_nolock;
			raw_spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule_preempt_disabled();
	}
	__set_current_state(TASK_RUNNING);
	trace_contention_end(sem, 0);
	return 0;

out_nolock:
	wake_q_init(&wake_q);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q);
	__set_current_state(TASK_RUNNING);
	trace_contention_end(sem, -EINTR);
	return -EINTR;
}

// Entered with preemption enabled.
static int rwsem_down_write_slowpath(struct rw_semaphore *sem, long state) __no_thread_safety_analysis
{
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	list_add_tail(&waiter.list, &sem->wait_list);
	if (rwsem_first_waiter(sem) != &waiter) {
		rwsem_cond_wake_waiter(sem, atomic_long_read(&sem->count), &wake_q);
		if (!wake_q_empty(&wake_q)) {
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
			wake_q_init(&wake_q);
			raw_spin_lock_irq(&sem->wait_lock);
		}
	} else {
		atomic_long_or((long)RWSEM_FLAG_WAITERS, &sem->count);
	}

	set_current_state(state);
	trace_contention_begin(sem, LCB_F_WRITE);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		if (signal_pending_state(state, current))
			goto out_nolock;
		// The hand-off is ours: the lock comes to us, so wait for it
		// awake while its owner runs.
		if (waiter.handoff_set) {
			enum owner_state owner_state;
			preempt_disable();
			owner_state = rwsem_spin_on_owner(sem);
			preempt_enable();
			if (owner_state == OWNER_NULL)
				goto trylock_again;
		}
		schedule();
		set_current_state(state);
trylock_again:
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	raw_spin_unlock_irq(&sem->wait_lock);
	trace_contention_end(sem, 0);
	return 0;

out_nolock:
	__set_current_state(TASK_RUNNING);
	raw_spin_lock_irq(&sem->wait_lock);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q);
	trace_contention_end(sem, -EINTR);
	return -EINTR;
}

static void rwsem_wake(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

static void rwsem_downgrade_wake(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

static inline int __down_read_common(struct rw_semaphore *sem, long state)
{
	long count;
	int ret = 0;

	preempt_disable();
	if (!rwsem_read_trylock(sem, &count))
		ret = rwsem_down_read_slowpath(sem, count, state);
	preempt_enable();
	return ret;
}

static inline int __down_write_common(struct rw_semaphore *sem, long state)
{
	preempt_disable();
	bool taken = rwsem_write_trylock(sem);
	preempt_enable();
	if (likely(taken))
		return 0;
	return rwsem_down_write_slowpath(sem, state);
}

extern "C" {

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key) __no_thread_safety_analysis
{
	(void)name;
	(void)key;
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	osq_lock_init(&sem->osq);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

void down_read(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	might_sleep();
	__down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

int down_read_interruptible(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	might_sleep();
	return __down_read_common(sem, TASK_INTERRUPTIBLE);
}

int down_read_killable(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	might_sleep();
	return __down_read_common(sem, TASK_KILLABLE);
}

int down_read_trylock(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	int ret = 0;
	preempt_disable();
	long tmp = atomic_long_read(&sem->count);
	while (!(tmp & (long)RWSEM_READ_FAILED_MASK)) {
		if (atomic_long_try_cmpxchg(&sem->count, &tmp, tmp + (long)RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			ret = 1;
			break;
		}
	}
	preempt_enable();
	return ret;
}

void down_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	might_sleep();
	__down_write_common(sem, TASK_UNINTERRUPTIBLE);
}

int down_write_killable(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	might_sleep();
	return __down_write_common(sem, TASK_KILLABLE);
}

int down_write_trylock(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	preempt_disable();
	int ret = rwsem_write_trylock(sem);
	preempt_enable();
	return ret;
}

void up_read(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	preempt_disable();
	long tmp = __atomic_sub_fetch(&sem->count.counter, (long)RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	if (unlikely((tmp & (long)(RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == (long)RWSEM_FLAG_WAITERS)) {
		clear_nonspinnable(sem);
		rwsem_wake(sem);
	}
	preempt_enable();
}

void up_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	preempt_disable();
	rwsem_clear_owner(sem);
	long tmp = __atomic_fetch_sub(&sem->count.counter, (long)RWSEM_WRITER_LOCKED, __ATOMIC_RELEASE);
	preempt_enable();
	if (unlikely(tmp & (long)RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void downgrade_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	preempt_disable();
	long tmp = __atomic_fetch_add(&sem->count.counter, -(long)RWSEM_WRITER_LOCKED + (long)RWSEM_READER_BIAS,
				      __ATOMIC_RELEASE);
	rwsem_set_reader_owned(sem);
	if (tmp & (long)RWSEM_FLAG_WAITERS)
		rwsem_downgrade_wake(sem);
	preempt_enable();
}

} // extern "C"
