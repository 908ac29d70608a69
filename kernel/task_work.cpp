// Task work. Adding is lock-free (any context, interrupts included): a
// compare-and-exchange publishes work->next before the entry becomes
// visible. The owner detaches the whole list with one exchange and then
// takes and releases pi_lock once, so that a cancel walking the detached
// entries under pi_lock has finished before the callbacks may free them.
// A cancel cannot unlink the first detached entry: its exchange on
// task_works fails once the list is gone.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/task_work.h>

// Closes the queue of a task that has run its last task work at exit.
static struct callback_head work_exited; // next is null; never run

static inline bool test_and_set_ti_flag(struct task_struct *task, unsigned long bit)
{
	unsigned long mask = 1UL << bit;
	return __atomic_fetch_or(&task->thread_info.flags, mask, __ATOMIC_SEQ_CST) & mask;
}

extern "C" int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify)
{
	struct callback_head *head = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);

	do {
		if (unlikely(head == &work_exited))
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	switch (notify) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		if (!test_and_set_ti_flag(task, TIF_RESUME_NOTIFY))
			kick_process(task);
		break;
	case TWA_SIGNAL:
		if (!test_and_set_ti_flag(task, TIF_SIGNAL_NOTIFY) && !wake_up_state(task, TASK_INTERRUPTIBLE))
			kick_process(task);
		break;
	case TWA_SIGNAL_NO_IPI:
		if (!test_and_set_ti_flag(task, TIF_SIGNAL_NOTIFY))
			wake_up_state(task, TASK_INTERRUPTIBLE);
		break;
	default:
		// The work stays queued and runs with the next batch.
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

extern "C" struct callback_head *task_work_cancel_match(struct task_struct *task,
							 bool (*match)(struct callback_head *, void *), void *data)
{
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;

	if (likely(!READ_ONCE(task->task_works)))
		return nullptr;

	raw_spin_lock_irqsave_guard g(&task->pi_lock);
	work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
		} else if (__atomic_compare_exchange_n(pprev, &work, work->next, false, __ATOMIC_SEQ_CST,
						       __ATOMIC_ACQUIRE)) {
			break;
		}
		// A failed exchange left the link's new value in work: an
		// add pushed in front, or a run detached the list.
	}
	return work;
}

extern "C" bool task_work_func_match(struct callback_head *cb, void *data)
{
	return cb->func == (task_work_func_t)data;
}

extern "C" bool task_work_match(struct callback_head *cb, void *data)
{
	return cb == data;
}

extern "C" struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func)
{
	return task_work_cancel_match(task, task_work_func_match, (void *)func);
}

extern "C" bool task_work_cancel(struct task_struct *task, struct callback_head *cb)
{
	return task_work_cancel_match(task, task_work_match, cb) == cb;
}

extern "C" void task_work_run(void)
{
	struct task_struct *task = current;
	struct callback_head *work, *head, *next;

	for (;;) {
		work = __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
		do {
			// A closed queue stays closed: detaching the sentinel
			// would run its empty callback and reopen the queue.
			if (work == &work_exited)
				return;
			head = nullptr;
			if (!work) {
				if (task->flags & PF_EXITING)
					head = &work_exited;
				else
					break;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false, __ATOMIC_SEQ_CST,
						      __ATOMIC_ACQUIRE));

		if (!work)
			break;

		raw_spin_lock_irq(&task->pi_lock);
		raw_spin_unlock_irq(&task->pi_lock);

		do {
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}
