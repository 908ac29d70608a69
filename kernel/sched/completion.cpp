// Completions. done changes only under wait.lock, and a waiter sets its
// state before it releases that lock, so no wake-up is lost. complete and
// complete_all may run in any context: the lock is raw, taken with
// interrupts saved, and no callback runs under it.
#include <orvek/completion.h>
#include <orvek/errno.h>
#include <orvek/sched.h>

extern "C" void complete(struct completion *x)
{
	raw_spin_lock_irqsave_guard g(&x->wait.lock);
	if (x->done != COMPLETION_ALL)
		x->done++;
	swake_up_locked(&x->wait);
}

extern "C" void complete_all(struct completion *x)
{
	raw_spin_lock_irqsave_guard g(&x->wait.lock);
	x->done = COMPLETION_ALL;
	swake_up_all_locked(&x->wait);
}

// Entered and left with x->wait.lock held and interrupts off; flags is
// the caller's interrupt state, which the sleep runs with.
static long do_wait_for_common(struct completion *x, long (*action)(long), long timeout, int state,
			       unsigned long &flags) __no_thread_safety_analysis
{
	if (!x->done) {
		DECLARE_SWAITQUEUE(wait);

		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__prepare_to_swait(&x->wait, &wait);
			__set_current_state(state);
			raw_spin_unlock_irqrestore(&x->wait.lock, flags);
			timeout = action(timeout);
			raw_spin_lock_irqsave(&x->wait.lock, flags);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != COMPLETION_ALL)
		x->done--;
	// The event came just as the time ran out: still a success.
	return timeout ? timeout : 1;
}

// The interrupt state is saved rather than assumed on: a wait must not
// turn interrupts on for a caller that runs with them off (start-up code
// before the interrupt controllers exist); the sleep runs with the
// caller's state, which is interrupts on once the system runs.
static long __wait_for_common(struct completion *x, long (*action)(long), long timeout, int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	timeout = do_wait_for_common(x, action, timeout, state, flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return timeout;
}

static long wait_for_common(struct completion *x, long timeout, int state)
{
	return __wait_for_common(x, schedule_timeout, timeout, state);
}

static long wait_for_common_io(struct completion *x, long timeout, int state)
{
	return __wait_for_common(x, io_schedule_timeout, timeout, state);
}

// Timed waits take an unsigned jiffies count; anything above LONG_MAX is
// the unlimited wait.
static inline long to_timeout(unsigned long timeout)
{
	return timeout > (unsigned long)MAX_SCHEDULE_TIMEOUT ? MAX_SCHEDULE_TIMEOUT : (long)timeout;
}

extern "C" void wait_for_completion(struct completion *x)
{
	wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, to_timeout(timeout), TASK_UNINTERRUPTIBLE);
}

extern "C" void wait_for_completion_io(struct completion *x)
{
	wait_for_common_io(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common_io(x, to_timeout(timeout), TASK_UNINTERRUPTIBLE);
}

extern "C" int wait_for_completion_interruptible(struct completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

extern "C" long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, to_timeout(timeout), TASK_INTERRUPTIBLE);
}

extern "C" int wait_for_completion_killable(struct completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

extern "C" long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, to_timeout(timeout), TASK_KILLABLE);
}

extern "C" int wait_for_completion_state(struct completion *x, unsigned int state)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, (int)state);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

extern "C" bool try_wait_for_completion(struct completion *x)
{
	// The unlocked peek lets a caller poll a completion without
	// touching its lock.
	if (!READ_ONCE(x->done))
		return false;

	raw_spin_lock_irqsave_guard g(&x->wait.lock);
	if (!x->done)
		return false;
	if (x->done != COMPLETION_ALL)
		x->done--;
	return true;
}

extern "C" bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;

	// A complete() may still hold the lock after raising done; waiting
	// for it here lets the caller free the completion afterwards.
	raw_spin_lock_irqsave_guard g(&x->wait.lock);
	return true;
}
