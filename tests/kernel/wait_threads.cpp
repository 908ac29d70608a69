// Sleeping and waking between kernel threads: ping-pong through
// completions and through a wait queue with no lost wake-up, an
// interruptible waiter with a signal pending, and task work that runs
// when its task exits. Every wait has a time limit, so a lost wake-up
// fails its case instead of hanging the suite.
#include <orvek/completion.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/task_work.h>
#include <orvek/wait.h>

namespace {

constexpr int ROUNDS = 5000;
constexpr long LIMIT = 2 * HZ;

// Sleeps until kthread_stop, so the test decides when the thread ends.
void wait_for_stop(void)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

struct pingpong {
	struct completion ping, pong;
	struct wait_queue_head head;
	int turn;  // whose move: even the test, odd the thread
	int lost;  // time-outs seen by the thread
};
pingpong pp;

int completion_partner(void *data)
{
	(void)data;
	for (int i = 0; i < ROUNDS; i++) {
		if (!wait_for_completion_timeout(&pp.ping, LIMIT)) {
			pp.lost++;
			break;
		}
		complete(&pp.pong);
	}
	wait_for_stop();
	return 0;
}

int waitqueue_partner(void *data)
{
	(void)data;
	for (int i = 0; i < ROUNDS; i++) {
		if (!wait_event_timeout(pp.head, READ_ONCE(pp.turn) % 2 == 1, LIMIT)) {
			pp.lost++;
			break;
		}
		WRITE_ONCE(pp.turn, pp.turn + 1);
		wake_up(&pp.head);
	}
	wait_for_stop();
	return 0;
}

} // namespace

KTEST(wait_threads, completion_ping_pong)
{
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	pp.lost = 0;
	struct task_struct *k = kthread_run(completion_partner, nullptr, "wait-pong");
	KT_EXPECT(!IS_ERR(k));
	if (IS_ERR(k))
		return;
	int done = 0;
	for (; done < ROUNDS; done++) {
		complete(&pp.ping);
		if (!wait_for_completion_timeout(&pp.pong, LIMIT))
			break;
	}
	KT_EXPECT_EQ(done, ROUNDS);
	kthread_stop(k);
	KT_EXPECT_EQ(pp.lost, 0);
	KT_EXPECT(!completion_done(&pp.ping));
	KT_EXPECT(!completion_done(&pp.pong));
}

KTEST(wait_threads, wait_queue_ping_pong)
{
	init_waitqueue_head(&pp.head);
	pp.turn = 0;
	pp.lost = 0;
	struct task_struct *k = kthread_run(waitqueue_partner, nullptr, "wait-pong");
	KT_EXPECT(!IS_ERR(k));
	if (IS_ERR(k))
		return;
	int done = 0;
	for (; done < ROUNDS; done++) {
		if (!wait_event_timeout(pp.head, READ_ONCE(pp.turn) % 2 == 0, LIMIT))
			break;
		WRITE_ONCE(pp.turn, pp.turn + 1);
		wake_up(&pp.head);
	}
	KT_EXPECT_EQ(done, ROUNDS);
	kthread_stop(k);
	KT_EXPECT_EQ(pp.lost, 0);
	KT_EXPECT(!waitqueue_active(&pp.head));
}

KTEST(wait_threads, interruptible_waiter_with_signal_stays_off_the_queue)
{
	DECLARE_WAIT_QUEUE_HEAD(head);
	struct wait_queue_entry e;
	init_wait_entry(&e, 0);
	__atomic_fetch_or(&current->thread_info.flags, _TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	KT_EXPECT_EQ(prepare_to_wait_event(&head, &e, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	KT_EXPECT(!waitqueue_active(&head));
	// Uninterruptible sleeps ignore it.
	KT_EXPECT_EQ(prepare_to_wait_event(&head, &e, TASK_UNINTERRUPTIBLE), 0);
	KT_EXPECT(waitqueue_active(&head));
	finish_wait(&head, &e);
	__atomic_fetch_and(&current->thread_info.flags, ~_TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	KT_EXPECT(!waitqueue_active(&head));
}

namespace {
struct exit_work {
	struct callback_head cb;
	struct completion go;
	bool ran;
} ew;

void exit_work_fn(struct callback_head *cb)
{
	container_of(cb, struct exit_work, cb)->ran = true;
}

int exit_work_thread(void *data)
{
	(void)data;
	wait_for_completion(&ew.go);
	wait_for_stop();
	return 0;
}
} // namespace

KTEST(wait_threads, task_work_runs_at_exit_then_the_queue_closes)
{
	init_completion(&ew.go);
	ew.ran = false;
	struct task_struct *k = kthread_run(exit_work_thread, nullptr, "wait-exit");
	KT_EXPECT(!IS_ERR(k));
	if (IS_ERR(k))
		return;
	get_task_struct(k);
	init_task_work(&ew.cb, exit_work_fn);
	KT_EXPECT_EQ(task_work_add(k, &ew.cb, TWA_NONE), 0);
	complete(&ew.go);
	kthread_stop(k);
	KT_EXPECT(ew.ran);
	struct callback_head late;
	init_task_work(&late, exit_work_fn);
	KT_EXPECT_EQ(task_work_add(k, &late, TWA_NONE), -ESRCH);
	put_task_struct(k);
}
