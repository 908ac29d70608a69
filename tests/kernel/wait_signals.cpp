// Wait queues and completions meeting signals: an interruptible waiter
// with a signal pending is not queued, a killable one ignores a signal
// that is not fatal. Runs on the suite's own task without sleeping.
#include <orvek/completion.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/wait.h>

namespace {
void set_sigpending(bool on)
{
	if (on)
		__atomic_fetch_or(&current->thread_info.flags, _TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&current->thread_info.flags, ~_TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}
} // namespace

KTEST(wait_signals, interruptible_waiter_with_signal_stays_off_the_queue)
{
	DECLARE_WAIT_QUEUE_HEAD(head);
	struct wait_queue_entry e;
	init_wait_entry(&e, 0);
	set_sigpending(true);
	KT_EXPECT_EQ(prepare_to_wait_event(&head, &e, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	KT_EXPECT(!waitqueue_active(&head));
	// A pending signal that is not fatal leaves killable and
	// uninterruptible sleeps alone.
	KT_EXPECT_EQ(prepare_to_wait_event(&head, &e, TASK_KILLABLE), 0);
	KT_EXPECT(waitqueue_active(&head));
	finish_wait(&head, &e);
	KT_EXPECT(!waitqueue_active(&head));

	DECLARE_COMPLETION_ONSTACK(x);
	KT_EXPECT_EQ(wait_for_completion_interruptible(&x), -ERESTARTSYS);
	set_sigpending(false);
	KT_EXPECT(!waitqueue_active(&head));
}
