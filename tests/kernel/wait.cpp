// Wait queues, completions and task work on the running task: the walk
// of a wake-up over a real queue, completions that need no sleep, and the
// order of task work. The cases that need other threads to sleep and
// wake are in the wait_threads suite.
#include <orvek/completion.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/task_work.h>
#include <orvek/wait.h>
#include <orvek/wait_bit.h>

namespace {

struct counted {
	struct wait_queue_entry wq;
	int calls;
	int order; // position in the walk, from 1
};

int walk_pos;

int counted_wake(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	(void)mode;
	(void)flags;
	(void)key;
	counted *c = container_of(wq_entry, counted, wq);
	c->calls++;
	c->order = ++walk_pos;
	return 1;
}

constexpr int MAX_WAITERS = 150;
counted waiters[MAX_WAITERS];

} // namespace

KTEST(wait, exclusive_counts_and_order)
{
	struct {
		int plain, exclusive, nr;
		int result, woken;
	} cases[] = {
		{2, 3, 1, 1, 3},
		{2, 3, 0, 3, 5},
		{0, 150, 0, 150, 150},
		{0, 150, 70, 70, 70},
		{10, 140, 1, 1, 11},
	};
	for (const auto &c : cases) {
		DECLARE_WAIT_QUEUE_HEAD(head);
		int n = c.plain + c.exclusive;
		walk_pos = 0;
		for (int i = 0; i < n; i++) {
			waiters[i] = {};
			init_waitqueue_func_entry(&waiters[i].wq, counted_wake);
			if (i < c.plain)
				add_wait_queue(&head, &waiters[i].wq);
			else
				add_wait_queue_exclusive(&head, &waiters[i].wq);
		}
		KT_EXPECT_EQ(__wake_up(&head, TASK_NORMAL, c.nr, nullptr), c.result);
		int woken = 0;
		for (int i = 0; i < n; i++) {
			KT_EXPECT(waiters[i].calls <= 1);
			woken += waiters[i].calls;
		}
		KT_EXPECT_EQ(woken, c.woken);
		// Plain entries first, newest first; exclusive ones in arrival order.
		if (c.plain)
			KT_EXPECT_EQ(waiters[c.plain - 1].order, 1);
		if (c.exclusive)
			KT_EXPECT_EQ(waiters[c.plain].order, c.plain + 1);
		for (int i = 0; i < n; i++)
			remove_wait_queue(&head, &waiters[i].wq);
		KT_EXPECT(!waitqueue_active(&head));
	}
}

KTEST(wait, completion_events_without_sleeping)
{
	DECLARE_COMPLETION_ONSTACK(x);
	KT_EXPECT(!try_wait_for_completion(&x));
	KT_EXPECT(!completion_done(&x));
	complete(&x);
	complete(&x);
	KT_EXPECT(completion_done(&x));
	KT_EXPECT_EQ(wait_for_completion_timeout(&x, 10), 10);
	KT_EXPECT(try_wait_for_completion(&x));
	KT_EXPECT(!try_wait_for_completion(&x));

	complete_all(&x);
	for (int i = 0; i < 3; i++) {
		wait_for_completion(&x);
		KT_EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
	}
	KT_EXPECT_EQ(x.done, COMPLETION_ALL);
	reinit_completion(&x);
	KT_EXPECT(!completion_done(&x));
}

namespace {
char tw_log[8];
int tw_len;
struct tw_item {
	struct callback_head cb;
	char name;
};
void tw_run(struct callback_head *cb)
{
	tw_log[tw_len++] = container_of(cb, tw_item, cb)->name;
}
} // namespace

KTEST(wait, task_work_runs_newest_first)
{
	tw_item a = {{}, 'A'}, b = {{}, 'B'}, c = {{}, 'C'};
	tw_len = 0;
	tw_item *items[] = {&a, &b, &c};
	for (tw_item *it : items) {
		init_task_work(&it->cb, tw_run);
		KT_EXPECT_EQ(task_work_add(current, &it->cb, TWA_NONE), 0);
	}
	KT_EXPECT(task_work_cancel(current, &b.cb));
	task_work_run();
	tw_log[tw_len] = 0;
	KT_EXPECT_STREQ(tw_log, "CA");
	KT_EXPECT(!task_work_pending(current));
}

KTEST(wait, bit_wake_without_waiters)
{
	unsigned long word = 1;
	struct wait_queue_head *head = bit_waitqueue(&word, 0);
	KT_EXPECT(!waitqueue_active(head));
	KT_EXPECT(head != bit_waitqueue(&word, 1) || head != __var_waitqueue(&word));
	clear_and_wake_up_bit(0, &word);
	KT_EXPECT_EQ(word, 0);
	wake_up_var(&word);
	KT_EXPECT_EQ(wait_on_bit(&word, 0, TASK_UNINTERRUPTIBLE), 0);
	KT_EXPECT_EQ(wait_on_bit_lock(&word, 0, TASK_UNINTERRUPTIBLE), 0);
	KT_EXPECT_EQ(word, 1);
}
