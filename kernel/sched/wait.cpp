// Wait queues. Every list change happens under the head's lock with
// interrupts saved, except the unlocked emptiness test of finish_wait,
// which relies on list_del_init_careful's release store and the wakers'
// barriers. Wake functions run under the head's lock with interrupts off
// and must not sleep.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kthread.h>
#include <orvek/sched.h>
#include <orvek/wait.h>

// A poll key: hang-up plus the bit that tells poll waiters to detach.
static constexpr unsigned long POLLFREE_KEY = 0x4000 | 0x10;

// Unlinks an entry so that an unlocked list_empty_careful() observer that
// sees it empty also sees every store made before the unlink.
static inline void list_del_init_careful(struct list_head *entry)
{
	__list_del_entry(entry);
	WRITE_ONCE(entry->prev, entry);
	__atomic_store_n(&entry->next, entry, __ATOMIC_RELEASE);
}

static inline bool list_empty_careful(const struct list_head *head)
{
	struct list_head *next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);
	return list_is_head(next, head) && (next == READ_ONCE(head->prev));
}

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key)
{
	(void)name;
	(void)key;
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

extern "C" void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	__init_waitqueue_head(wq_head, "wq_head", nullptr);
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->priv = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQF_EXCLUSIVE;
	spin_lock_irqsave_guard g(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

extern "C" void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQF_EXCLUSIVE;
	spin_lock_irqsave_guard g(&wq_head->lock);
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

extern "C" void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQF_EXCLUSIVE | WQF_PRIORITY;
	spin_lock_irqsave_guard g(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

extern "C" void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	spin_lock_irqsave_guard g(&wq_head->lock);
	__remove_wait_queue(wq_head, wq_entry);
}

// The walk of one wake-up pass, with wq_head->lock held. With a bookmark
// the pass stops after WQ_WALK_BATCH + 1 waiters and leaves the bookmark
// in front of the next one; the caller resumes from it.
static int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			    void *key, struct wait_queue_entry *bookmark)
{
	struct wait_queue_entry *curr, *next;
	int cnt = 0;

	if (bookmark && (bookmark->flags & WQF_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, struct wait_queue_entry, entry);
	}

	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	for (; &curr->entry != &wq_head->head; curr = next) {
		next = list_next_entry(curr, entry);
		unsigned int flags = curr->flags;

		if (flags & WQF_BOOKMARK)
			continue;

		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQF_EXCLUSIVE) && !--nr_exclusive)
			break;

		if (bookmark && (++cnt > WQ_WALK_BATCH) && (&next->entry != &wq_head->head)) {
			bookmark->flags = WQF_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}

	return nr_exclusive;
}

static int __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
				 int wake_flags, void *key)
{
	struct wait_queue_entry bookmark = {0, nullptr, nullptr, LIST_HEAD_INIT(bookmark.entry)};
	int remaining = nr_exclusive;
	unsigned long flags;

	do {
		spin_lock_irqsave(&wq_head->lock, flags);
		remaining = __wake_up_common(wq_head, mode, remaining, wake_flags, key, &bookmark);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	} while (bookmark.flags & WQF_BOOKMARK);

	return nr_exclusive - remaining;
}

extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	return __wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

extern "C" void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

extern "C" void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

extern "C" void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
					      struct wait_queue_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

extern "C" void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	__wake_up_common_lock(wq_head, mode, 1, WKF_SYNC, key);
}

extern "C" void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WKF_SYNC, key, nullptr);
}

extern "C" void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

extern "C" void __wake_up_pollfree(struct wait_queue_head *wq_head)
{
	__wake_up(wq_head, TASK_NORMAL, 0, (void *)POLLFREE_KEY);
	WARN_ON_ONCE(waitqueue_active(wq_head));
}

extern "C" void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQF_EXCLUSIVE;
	spin_lock_irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state(state);
}

extern "C" bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
					  int state)
{
	bool was_empty = false;

	wq_entry->flags |= WQF_EXCLUSIVE;
	spin_lock_irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	}
	set_current_state(state);
	return was_empty;
}

extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	spin_lock_irqsave_guard g(&wq_head->lock);
	if (signal_pending_state(state, current)) {
		// An exclusive waiter that was woken and leaves here does not
		// swallow the wake-up: the waker took this lock too, so either
		// the caller's recheck sees the condition true, or the next
		// wake-up no longer finds this entry.
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQF_EXCLUSIVE)
			__add_wait_queue_entry_tail(wq_head, wq_entry);
		else
			__add_wait_queue(wq_head, wq_entry);
	}
	set_current_state(state);
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	// Without the lock: an entry seen empty was unlinked by a waker's
	// autoremove_wake_function, whose release store orders everything
	// it did before.
	if (!list_empty_careful(&wq_entry->entry)) {
		spin_lock_irqsave_guard g(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

extern "C" int do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	__no_thread_safety_analysis
{
	if (likely(list_empty(&wq_entry->entry)))
		__add_wait_queue_entry_tail(wq_head, wq_entry);

	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending_state(TASK_INTERRUPTIBLE, current))
		return -ERESTARTSYS;

	spin_unlock(&wq_head->lock);
	schedule();
	spin_lock(&wq_head->lock);
	return 0;
}

extern "C" int do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	__no_thread_safety_analysis
{
	if (likely(list_empty(&wq_entry->entry)))
		__add_wait_queue_entry_tail(wq_head, wq_entry);

	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending_state(TASK_INTERRUPTIBLE, current))
		return -ERESTARTSYS;

	spin_unlock_irq(&wq_head->lock);
	schedule();
	spin_lock_irq(&wq_head->lock);
	return 0;
}

extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	if (ret)
		list_del_init_careful(&wq_entry->entry);
	return ret;
}

extern "C" int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key)
{
	// Pairs with the barrier of wait_woken's set_current_state: the
	// waiter either sees WQF_WOKEN or is woken by try_to_wake_up.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wq_entry->flags |= WQF_WOKEN;
	return default_wake_function(wq_entry, mode, sync, key);
}

extern "C" long wait_woken(struct wait_queue_entry *wq_entry, unsigned mode, long timeout)
{
	set_current_state(mode);
	if (!(READ_ONCE(wq_entry->flags) & WQF_WOKEN) && !((current->flags & PF_KTHREAD) && kthread_should_stop()))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);

	// Pairs with woken_wake_function's barrier: a condition set before
	// the wake-up is seen once this returns.
	__atomic_store_n(&wq_entry->flags, wq_entry->flags & ~WQF_WOKEN, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return timeout;
}
