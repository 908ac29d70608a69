// The scheduler on the machine: kernel threads switching through
// schedule() and wake_up_process, wake-up results by state, the fair share
// of two weights under the fair class's tick, and the switch-count cookie
// of wait_task_inactive.
//
// Until the init thread runs as a task of its own, the suite runs in the
// boot CPU's idle task, which cannot sleep: it lets the threads run by
// calling schedule() (yield() from a fair task) until they are done.
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <uapi/orvek/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

void let_others_run(void)
{
	if (is_idle_task(current))
		schedule();
	else
		yield();
}

// Runs fn(arg) in a new kernel thread that exits when fn returns.
struct thread_start {
	int (*fn)(void *);
	void *arg;
	struct task_struct *task;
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
	return kernel_thread(thread_body, ts, "sched-test", CLONE_FS | CLONE_FILES) > 0;
}

void wait_done(struct thread_start *ts)
{
	while (!READ_ONCE(ts->done))
		let_others_run();
}

void sleep_until(volatile int *flag, int value)
{
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (READ_ONCE(*flag) == value)
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
}

// ---- ping-pong ----
constexpr int kRounds = 200;
struct ping_pong {
	volatile int turn;
	struct task_struct *volatile peer[2];
	int rounds[2];
	bool wrong_turn;
};
struct ping_pong pp;

int ping_pong_side(int me)
{
	pp.peer[me] = current;
	while (!pp.peer[!me])
		let_others_run();
	for (int i = 0; i < kRounds; i++) {
		sleep_until(&pp.turn, me);
		if (READ_ONCE(pp.turn) != me)
			pp.wrong_turn = true;
		pp.rounds[me]++;
		WRITE_ONCE(pp.turn, !me);
		wake_up_process(pp.peer[!me]);
	}
	return 0;
}
int ping_side(void *)
{
	return ping_pong_side(0);
}
int pong_side(void *)
{
	return ping_pong_side(1);
}

} // namespace

KTEST(sched, ping_pong_of_two_threads)
{
	struct thread_start a, b;
	pp = {};
	u64 switches = nr_context_switches();
	KT_EXPECT(start_thread(&a, ping_side, nullptr));
	let_others_run();
	KT_EXPECT(start_thread(&b, pong_side, nullptr));
	wait_done(&a);
	wait_done(&b);
	KT_EXPECT_EQ(pp.rounds[0], kRounds);
	KT_EXPECT_EQ(pp.rounds[1], kRounds);
	KT_EXPECT(!pp.wrong_turn);
	// Every round hands the CPU to the other side at least once.
	KT_EXPECT(nr_context_switches() - switches >= (u64)(2 * kRounds));
}

namespace {

struct wake_states {
	volatile int phase;
	volatile int stopped_state_seen;
	int self_wake;
	unsigned int state_after_self_wake;
};
struct wake_states ws;

int stopped_sleeper(void *)
{
	// A self-wake of a task that is still running: state back to running.
	set_current_state(TS_INTERRUPTIBLE);
	ws.self_wake = wake_up_process(current);
	ws.state_after_self_wake = READ_ONCE(current->__state);

	set_current_state(TS_STOPPED);
	WRITE_ONCE(ws.phase, 1);
	schedule();
	ws.stopped_state_seen = (int)READ_ONCE(current->__state);
	return 0;
}

} // namespace

KTEST(sched, wake_up_results_by_state)
{
	struct thread_start th;
	ws = {};
	KT_EXPECT(start_thread(&th, stopped_sleeper, nullptr));
	while (READ_ONCE(ws.phase) != 1 || task_on_rq_queued(th.task))
		let_others_run();

	KT_EXPECT_EQ(ws.self_wake, 1);
	KT_EXPECT_EQ(ws.state_after_self_wake, (unsigned int)TS_RUNNING);
	// Stopped is not among the normal sleep states.
	KT_EXPECT_EQ(wake_up_process(th.task), 0);
	KT_EXPECT_EQ(task_state(th.task), (unsigned int)TS_STOPPED);
	KT_EXPECT_EQ(wake_up_state(th.task, TS_STOPPED), 1);
	// Now running (queued): there is nothing left to wake.
	KT_EXPECT_EQ(wake_up_process(th.task), 0);
	wait_done(&th);
	KT_EXPECT_EQ(ws.stopped_state_seen, TS_RUNNING);
}

namespace {

struct share {
	volatile u64 start;
	volatile bool stop;
	u64 runtime[2];
	int nice[2];
	bool own_ticks;  // drive scheduler_tick from the threads themselves
};
struct share sh;
constexpr u64 kShareRunNs = 300000000;	// 0.3 s of both threads
constexpr u64 kTickNs = 100000;		// a simulated tick every 0.1 ms

bool clock_runs(void)
{
	u64 t0 = sched_clock();
	for (int i = 0; i < 1000000; i++) {
		if (sched_clock() != t0)
			return true;
		cpu_relax();
	}
	return false;
}

void set_own_nice(int nice)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(current, &rf);
	update_rq_clock(rq);
	current->static_prio = NICE_TO_PRIO(nice);
	current->prio = current->normal_prio = current->static_prio;
	set_load_weight(current, true);
	task_rq_unlock(rq, current, &rf);
}

// Burns CPU time and drives the scheduler's tick itself, so that the fair
// class's tick preemption decides who runs whether or not a timer runs.
int share_burner(void *arg)
{
	int me = (int)(long)arg;
	set_own_nice(sh.nice[me]);
	while (!READ_ONCE(sh.start))
		let_others_run();
	u64 last = sched_clock();
	while (!READ_ONCE(sh.stop)) {
		u64 now = sched_clock();
		if (now - sh.start >= kShareRunNs) {
			WRITE_ONCE(sh.stop, true);
			break;
		}
		if (!sh.own_ticks || now - last < kTickNs) {
			cpu_relax();
			continue;
		}
		last = now;
		unsigned long flags;
		local_irq_save(flags);
		scheduler_tick();
		local_irq_restore(flags);
		if (need_resched())
			schedule();
	}
	sh.runtime[me] = task_sched_runtime(current);
	return 0;
}

} // namespace

KTEST(sched, fair_share_of_nice_0_and_nice_5)
{
	// Run times come from the scheduler clock; without a calibrated
	// time-stamp counter and without a tick it stands still.
	if (!clock_runs()) {
		printk(KERN_INFO "# sched: the scheduler clock stands still; fair share not measured\n");
		return;
	}
	struct thread_start a, b;
	sh = {};
	sh.nice[0] = 0;
	sh.nice[1] = 5;
	sh.own_ticks = true;
	KT_EXPECT(start_thread(&a, share_burner, (void *)0L));
	KT_EXPECT(start_thread(&b, share_burner, (void *)1L));
	while (!a.task || !b.task)
		let_others_run();
	let_others_run();
	u64 base0 = task_sched_runtime(a.task), base1 = task_sched_runtime(b.task);
	WRITE_ONCE(sh.start, sched_clock());
	wait_done(&a);
	wait_done(&b);
	u64 r0 = sh.runtime[0] - base0, r1 = sh.runtime[1] - base1;
	printk(KERN_INFO "sched: nice 0 ran %llu ns, nice 5 ran %llu ns\n", (unsigned long long)r0,
	       (unsigned long long)r1);
	// Weights 1024 and 335: a share of 3.06 to 1.
	KT_EXPECT(r1 > 0);
	KT_EXPECT(r0 * 10 > r1 * 24);
	KT_EXPECT(r0 * 10 < r1 * 38);
}

namespace {

volatile int wti_go;
volatile int wti_sleeps;

int wti_sleeper(void *)
{
	for (int round = 1; round <= 2; round++) {
		WRITE_ONCE(wti_sleeps, round);
		sleep_until(&wti_go, round);
	}
	return 0;
}

} // namespace

KTEST(sched, wait_task_inactive_cookie_tracks_switches)
{
	struct thread_start th;
	wti_go = 0;
	wti_sleeps = 0;
	KT_EXPECT(start_thread(&th, wti_sleeper, nullptr));
	while (READ_ONCE(wti_sleeps) != 1 || task_on_rq_queued(th.task) || task_on_cpu(th.task))
		let_others_run();

	unsigned long c1 = wait_task_inactive(th.task, TS_UNINTERRUPTIBLE);
	unsigned long c2 = wait_task_inactive(th.task, TS_UNINTERRUPTIBLE);
	KT_EXPECT(c1 != 0);
	KT_EXPECT_EQ(c1, c2);
	KT_EXPECT_EQ(wait_task_inactive(th.task, TS_INTERRUPTIBLE), 0ul);

	WRITE_ONCE(wti_go, 1);
	wake_up_process(th.task);
	while (READ_ONCE(wti_sleeps) != 2 || task_on_rq_queued(th.task) || task_on_cpu(th.task))
		let_others_run();
	unsigned long c3 = wait_task_inactive(th.task, TS_UNINTERRUPTIBLE);
	KT_EXPECT(c3 != 0);
	KT_EXPECT(c3 != c1);

	WRITE_ONCE(wti_go, 2);
	wake_up_process(th.task);
	wait_done(&th);
}

KTEST(sched, tick_preempts_on_interrupt_return)
{
	// Needs the periodic tick; until the tick runs there is nothing to
	// preempt with, and the case says so instead of passing vacuously.
	unsigned long j0 = jiffies;
	for (int i = 0; i < 20000000 && jiffies == j0; i++)
		cpu_relax();
	if (jiffies == j0 || !clock_runs()) {
		printk(KERN_INFO "# sched: no tick runs; preemption on interrupt return not tested\n");
		return;
	}
	struct thread_start a, b;
	sh = {};
	// Without simulated ticks: the real tick alone must share the CPU.
	KT_EXPECT(start_thread(&a, share_burner, (void *)0L));
	KT_EXPECT(start_thread(&b, share_burner, (void *)1L));
	WRITE_ONCE(sh.start, sched_clock());
	wait_done(&a);
	wait_done(&b);
	KT_EXPECT(sh.runtime[0] > 0 && sh.runtime[1] > 0);
}
