// The ldisc semaphore: a reader-writer lock with writer preference and
// timeouts. Readers are every I/O path using a tty's line discipline;
// writers are the discipline change, hangup, first open and final close.
//
// Context: process context only (both sides may sleep). wait_lock is a
// raw spinlock taken with interrupts off; it guards the two wait lists and
// wait_readers. A queued reader is granted the lock by a waker that
// clears its task pointer; a writer takes the lock itself once woken.
#include <orvek/atomic.h>
#include <orvek/list.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/tty_ldisc.h>

struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;	// cleared by the waker to grant a read lock
};

extern "C" void __init_ldsem(struct ld_semaphore *sem, const char *name)
{
	(void)name;
	atomic_long_set(&sem->count, LDSEM_UNLOCKED);
	sem->wait_readers = 0;
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

static void __ldsem_wake_readers(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter, *next;
	long adjust = (long)sem->wait_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	long count = atomic_long_add_return(adjust, &sem->count);

	// A writer got in between the release and this wake: leave the
	// readers queued behind it.
	do {
		if (count > 0)
			break;
		if (atomic_long_try_cmpxchg(&sem->count, &count, count - adjust))
			return;
	} while (1);

	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;
		smp_store_release(&waiter->task, (struct task_struct *)nullptr);
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

static bool writer_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(LDSEM_ACTIVE_BIAS, &sem->count);

	do {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return true;
		if (atomic_long_try_cmpxchg(&sem->count, &count, count - LDSEM_ACTIVE_BIAS))
			return false;
	} while (1);
}

static void __ldsem_wake_writer(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter = list_entry(sem->write_wait.next, struct ldsem_waiter, list);
	wake_up_process(waiter->task);
}

// Caller holds wait_lock.
static void __ldsem_wake(struct ld_semaphore *sem)
{
	if (!list_empty(&sem->write_wait))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

static void ldsem_wake(struct ld_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	__ldsem_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}

static int down_read_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	raw_spin_lock_irq(&sem->wait_lock);
	// Turn the attempt into a wait; a writer that left meanwhile leaves
	// the lock to us.
	do {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count + adjust)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = current;
	get_task_struct(current);

	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);
	raw_spin_unlock_irq(&sem->wait_lock);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		raw_spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
			sem->wait_readers--;
			list_del(&waiter.list);
			raw_spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return 0;
		}
		raw_spin_unlock_irq(&sem->wait_lock);
	}
	return 1;
}

static int down_write_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS;
	bool locked = false;

	raw_spin_lock_irq(&sem->wait_lock);
	do {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count + adjust))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = current;

	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock(sem);
		if (locked)
			break;
	}

	if (!locked)
		atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
	list_del(&waiter.list);

	// Readers that stood aside for this writer would stay split from
	// those holding the lock if it gave up without waking them.
	if (!locked && list_empty(&sem->write_wait))
		__ldsem_wake_readers(sem);

	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked ? 1 : 0;
}

extern "C" int ldsem_down_read(struct ld_semaphore *sem, long timeout)
{
	long count = atomic_long_add_return(LDSEM_READ_BIAS, &sem->count);

	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_read_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);

	while (count >= 0) {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count + LDSEM_READ_BIAS))
			return 1;
	}
	return 0;
}

extern "C" int ldsem_down_write(struct ld_semaphore *sem, long timeout)
{
	long count = atomic_long_add_return(LDSEM_WRITE_BIAS, &sem->count);

	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_write_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);

	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count + LDSEM_WRITE_BIAS))
			return 1;
	}
	return 0;
}

extern "C" void ldsem_up_read(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(-LDSEM_READ_BIAS, &sem->count);

	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

extern "C" void ldsem_up_write(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(-LDSEM_WRITE_BIAS, &sem->count);

	if (count < 0)
		ldsem_wake(sem);
}
