// Simple wait queues. The raw lock is taken with interrupts saved;
// swake_up_all, which is for process context, drops the lock between
// wake-ups to bound the time spent with interrupts off.
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/swait.h>

extern "C" void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key)
{
	(void)name;
	(void)key;
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

extern "C" void swake_up_locked(struct swait_queue_head *q)
{
	if (list_empty(&q->task_list))
		return;
	struct swait_queue *curr = list_first_entry(&q->task_list, struct swait_queue, task_list);
	wake_up_process(curr->task);
	list_del_init(&curr->task_list);
}

extern "C" void swake_up_all_locked(struct swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

extern "C" void swake_up_one(struct swait_queue_head *q)
{
	raw_spin_lock_irqsave_guard g(&q->lock);
	swake_up_locked(q);
}

// The interrupt state is saved, not forced on, so that start-up code that
// runs with interrupts off may use it too.
extern "C" void swake_up_all(struct swait_queue_head *q)
{
	struct list_head tmp;
	unsigned long flags;

	INIT_LIST_HEAD(&tmp);
	raw_spin_lock_irqsave(&q->lock, flags);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		struct swait_queue *curr = list_first_entry(&tmp, struct swait_queue, task_list);

		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init(&curr->task_list);

		if (list_empty(&tmp))
			break;

		raw_spin_unlock_irqrestore(&q->lock, flags);
		raw_spin_lock_irqsave(&q->lock, flags);
	}
	raw_spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

extern "C" void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_lock_irqsave_guard g(&q->lock);
	__prepare_to_swait(q, wait);
	set_current_state(state);
}

extern "C" long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_lock_irqsave_guard g(&q->lock);
	if (signal_pending_state(state, current)) {
		// Off the list, so that a later swake_up_one wakes a waiter
		// that will act on it instead of this one.
		list_del_init(&wait->task_list);
		return -ERESTARTSYS;
	}
	__prepare_to_swait(q, wait);
	set_current_state(state);
	return 0;
}

extern "C" void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	(void)q;
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

extern "C" void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	struct list_head *next = __atomic_load_n(&wait->task_list.next, __ATOMIC_ACQUIRE);
	if (next != &wait->task_list || READ_ONCE(wait->task_list.prev) != &wait->task_list) {
		raw_spin_lock_irqsave_guard g(&q->lock);
		list_del_init(&wait->task_list);
	}
}
