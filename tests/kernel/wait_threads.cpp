// Sleeping and waking between kernel threads: ping-pong through
// completions and through a wait queue with no lost wake-up, and task work
// that runs when its task exits, after which the task's queue is closed.
//
// Until the init thread runs as a task of its own, the suite runs in the
// boot CPU's idle task, which cannot sleep: the two sides of each
// ping-pong are threads, and the suite lets them run by calling
// schedule() until they are done or a budget of passes runs out, so that
// a lost wake-up fails its case instead of hanging the suite.
#include <orvek/completion.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/task_work.h>
#include <orvek/wait.h>

namespace {

constexpr int ROUNDS = 2000;
constexpr long LIMIT = 2 * HZ;
constexpr long PASS_BUDGET = 50L * 1000 * 1000;

// The boot task is the idle task: it cannot yield, and schedule() always
// comes back to it.
void let_others_run(void)
{
	if (current == &init_task || is_idle_task(current))
		schedule();
	else
		yield();
}

struct thread_start {
	int (*fn)(void *);
	void *arg;
	struct task_struct *volatile task;
	volatile bool done;
};

int thread_body(void *data)
{
	struct thread_start *ts = (struct thread_start *)data;
	ts->task = current;
	ts->fn(ts->arg);
	WRITE_ONCE(ts->done, true);
	do_exit(0);
}

bool start_thread(struct thread_start *ts, int (*fn)(void *), void *arg)
{
	ts->fn = fn;
	ts->arg = arg;
	ts->task = nullptr;
	ts->done = false;
	return kernel_thread(thread_body, ts, "wait-test", CLONE_FS | CLONE_FILES) > 0;
}

// Lets the threads run until pred holds; false when the budget ran out.
template <typename P> bool run_until(P pred)
{
	for (long i = 0; i < PASS_BUDGET; i++) {
		if (pred())
			return true;
		let_others_run();
	}
	return pred();
}

struct pingpong {
	struct completion ping, pong;
	struct wait_queue_head head;
	int turn; // whose move in the wait-queue game: even one side, odd the other
	int rounds[2];
	int lost;
};
pingpong pp;

int completion_ping(void *)
{
	for (int i = 0; i < ROUNDS; i++) {
		complete(&pp.ping);
		if (!wait_for_completion_timeout(&pp.pong, LIMIT)) {
			pp.lost++;
			break;
		}
		pp.rounds[0]++;
	}
	return 0;
}

int completion_pong(void *)
{
	for (int i = 0; i < ROUNDS; i++) {
		if (!wait_for_completion_timeout(&pp.ping, LIMIT)) {
			pp.lost++;
			break;
		}
		pp.rounds[1]++;
		complete(&pp.pong);
	}
	return 0;
}

int waitqueue_side(int me)
{
	for (int i = 0; i < ROUNDS; i++) {
		if (!wait_event_timeout(pp.head, READ_ONCE(pp.turn) % 2 == me, LIMIT)) {
			pp.lost++;
			break;
		}
		pp.rounds[me]++;
		WRITE_ONCE(pp.turn, pp.turn + 1);
		wake_up(&pp.head);
	}
	return 0;
}

int waitqueue_even(void *)
{
	return waitqueue_side(0);
}

int waitqueue_odd(void *)
{
	return waitqueue_side(1);
}

} // namespace

KTEST(wait_threads, completion_ping_pong)
{
	pp = {};
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	struct thread_start a, b;
	KT_EXPECT(start_thread(&b, completion_pong, nullptr));
	KT_EXPECT(start_thread(&a, completion_ping, nullptr));
	KT_EXPECT(run_until([&] { return READ_ONCE(a.done) && READ_ONCE(b.done); }));
	KT_EXPECT_EQ(pp.lost, 0);
	KT_EXPECT_EQ(pp.rounds[0], ROUNDS);
	KT_EXPECT_EQ(pp.rounds[1], ROUNDS);
	KT_EXPECT(!completion_done(&pp.ping));
	KT_EXPECT(!completion_done(&pp.pong));
}

KTEST(wait_threads, wait_queue_ping_pong)
{
	pp = {};
	init_waitqueue_head(&pp.head);
	struct thread_start a, b;
	KT_EXPECT(start_thread(&a, waitqueue_even, nullptr));
	KT_EXPECT(start_thread(&b, waitqueue_odd, nullptr));
	KT_EXPECT(run_until([&] { return READ_ONCE(a.done) && READ_ONCE(b.done); }));
	KT_EXPECT_EQ(pp.lost, 0);
	KT_EXPECT_EQ(pp.rounds[0], ROUNDS);
	KT_EXPECT_EQ(pp.rounds[1], ROUNDS);
	KT_EXPECT(!waitqueue_active(&pp.head));
}

namespace {
struct exit_work {
	struct callback_head cb;
	volatile bool go;
	volatile bool ran;
} ew;

void exit_work_fn(struct callback_head *cb)
{
	container_of(cb, struct exit_work, cb)->ran = true;
}

int exit_work_thread(void *)
{
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (READ_ONCE(ew.go))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}
} // namespace

KTEST(wait_threads, task_work_runs_at_exit_then_the_queue_closes)
{
	ew.go = false;
	ew.ran = false;
	struct thread_start th;
	KT_EXPECT(start_thread(&th, exit_work_thread, nullptr));
	KT_EXPECT(run_until([&] { return th.task != nullptr; }));
	if (!th.task)
		return;
	struct task_struct *k = th.task;
	get_task_struct(k);
	init_task_work(&ew.cb, exit_work_fn);
	KT_EXPECT_EQ(task_work_add(k, &ew.cb, TWA_NONE), 0);
	WRITE_ONCE(ew.go, true);
	wake_up_process(k);
	// The work runs in do_exit, which closes the queue before the task
	// becomes a zombie.
	KT_EXPECT(run_until([&] { return ew.ran && READ_ONCE(k->exit_state) != 0; }));
	struct callback_head late;
	init_task_work(&late, exit_work_fn);
	KT_EXPECT_EQ(task_work_add(k, &late, TWA_NONE), -ESRCH);
	put_task_struct(k);
}

namespace {
struct inherit_check {
	volatile bool checked;
	volatile bool clean;
} ic;

int inherit_thread(void *)
{
	ic.clean = READ_ONCE(current->task_works) == nullptr;
	ic.checked = true;
	return 0;
}

void never_run(struct callback_head *cb)
{
	(void)cb;
	ic.clean = false;
}
} // namespace

KTEST(wait_threads, new_thread_does_not_inherit_task_work)
{
	struct callback_head mine;
	init_task_work(&mine, never_run);
	ic = {};
	KT_EXPECT_EQ(task_work_add(current, &mine, TWA_NONE), 0);
	struct thread_start th;
	KT_EXPECT(start_thread(&th, inherit_thread, nullptr));
	KT_EXPECT(run_until([&] { return READ_ONCE(th.done); }));
	KT_EXPECT(ic.checked);
	KT_EXPECT(ic.clean);
	KT_EXPECT(task_work_cancel(current, &mine));
}
