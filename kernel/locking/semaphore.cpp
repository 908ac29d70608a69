// Counting semaphores. Any context may call up (interrupts are disabled
// under sem->lock); down and its variants sleep and need process context.
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/semaphore.h>
#include <orvek/trace/lock.h>

struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;  // set by up when it gave this waiter the unit
};

static int ___down_common(struct semaphore *sem, long state, long timeout, struct wake_q_head *unused)
	__must_hold(sem->lock) __no_thread_safety_analysis // drops and retakes sem->lock around the sleep
{
	struct semaphore_waiter waiter;
	(void)unused;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		if (waiter.up)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;
interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static int __down_common(struct semaphore *sem, long state, long timeout) __must_hold(sem->lock)
{
	trace_contention_begin(sem, 0);
	int ret = ___down_common(sem, state, timeout, nullptr);
	__set_current_state(TASK_RUNNING);
	trace_contention_end(sem, ret);
	return ret;
}

static noinline void __down(struct semaphore *sem) __must_hold(sem->lock)
{
	__down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
static noinline int __down_interruptible(struct semaphore *sem) __must_hold(sem->lock)
{
	return __down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
static noinline int __down_killable(struct semaphore *sem) __must_hold(sem->lock)
{
	return __down_common(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}
static noinline int __down_timeout(struct semaphore *sem, long timeout) __must_hold(sem->lock)
{
	return __down_common(sem, TASK_UNINTERRUPTIBLE, timeout);
}

static noinline void __up(struct semaphore *sem, struct wake_q_head *wake_q) __must_hold(sem->lock)
{
	struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);
	list_del(&waiter->list);
	waiter->up = true;
	wake_q_add(wake_q, waiter->task);
}

extern "C" {

void down(struct semaphore *sem)
{
	unsigned long flags;
	might_sleep();
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

int down_interruptible(struct semaphore *sem)
{
	unsigned long flags;
	int result = 0;
	might_sleep();
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_interruptible(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_killable(struct semaphore *sem)
{
	unsigned long flags;
	int result = 0;
	might_sleep();
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_killable(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_timeout(struct semaphore *sem, long timeout)
{
	unsigned long flags;
	int result = 0;
	might_sleep();
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_timeout(sem, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

// The count is unsigned: test it before taking a unit, or a trylock on 0
// would wrap it and let every later down through.
int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int taken = 0;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count > 0) {
		sem->count--;
		taken = 1;
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return !taken;
}

void up(struct semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem, &wake_q);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	wake_up_q(&wake_q);
}

} // extern "C"
