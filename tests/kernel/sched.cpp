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
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <uapi/orvek/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

void let_others_run(void)
{
	// The idle class has no yield: the idle task just schedules.
	if (current->sched_class == &idle_sched_class)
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
	// While the suite runs in the boot task, its first thread gets PID 1,
	// and the init process must not exit: it sleeps for good instead.
	while (task_pid_nr(current) == 1) {
		set_current_state(TS_UNINTERRUPTIBLE);
		schedule();
	}
	do_exit(0);
}


bool start_thread(struct thread_start *ts, int (*fn)(void *), void *arg)
{
	ts->fn = fn;
	ts->arg = arg;
	ts->task = nullptr;
	ts->done = false;
	pid_t pid = kernel_thread(thread_body, ts, "sched-test", CLONE_FS | CLONE_FILES);
	return pid > 0;
}

void wait_done(struct thread_start *ts)
{
	while (!READ_ONCE(ts->done))
		let_others_run();
}

void sleep_until(volatile int *flag, int value);

// Until th has started and gone to sleep. A thread that was just woken
// on another CPU is neither queued nor running while it waits in that
// CPU's wake list (TS_WAKING): only its own sleeping state tells that it
// reached its next sleep.
void wait_asleep(struct thread_start *th)
{
	while (!READ_ONCE(th->task) || task_on_rq_queued(th->task) || task_state(th->task) != TS_UNINTERRUPTIBLE)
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
	volatile int go;
	volatile int turn;
	struct task_struct *peer[2];
	int rounds[2];
	bool wrong_turn;
};
struct ping_pong pp;

int ping_pong_side(int me)
{
	sleep_until(&pp.go, 1);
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
	KT_EXPECT(start_thread(&a, ping_side, nullptr));
	KT_EXPECT(start_thread(&b, pong_side, nullptr));
	wait_asleep(&a);
	wait_asleep(&b);
	pp.peer[0] = a.task;
	pp.peer[1] = b.task;
	u64 switches = nr_context_switches();
	WRITE_ONCE(pp.go, 1);
	preempt_disable();
	wake_up_process(a.task);
	wake_up_process(b.task);
	preempt_enable();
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
	bool own_mask;
};
struct wake_states ws;

int stopped_sleeper(void *)
{
	// A forked task's allowed CPUs are its own mask, not its parent's.
	ws.own_mask = current->cpus_ptr == (const struct cpumask *)&current->cpus_mask;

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

	KT_EXPECT(ws.own_mask);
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
	volatile int go;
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
	set_user_nice(current, nice);
}

// Burns CPU time and drives the scheduler's tick itself, so that the fair
// class's tick preemption decides who runs whether or not a timer runs.
int share_burner(void *arg)
{
	int me = (int)(long)arg;
	set_own_nice(sh.nice[me]);
	sleep_until(&sh.go, 1);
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

// One run of the two burners on this CPU; their run times in *r0, *r1.
static void measure_share(struct ktest *t, u64 *r0, u64 *r1)
{
	struct thread_start a, b;
	sh = {};
	sh.nice[0] = 0;
	sh.nice[1] = 5;
	sh.own_ticks = true;
	KT_EXPECT(start_thread(&a, share_burner, (void *)0L));
	KT_EXPECT(start_thread(&b, share_burner, (void *)1L));
	wait_asleep(&a);
	wait_asleep(&b);
	// The share is one CPU's: both compete on this one.
	KT_EXPECT_EQ(set_cpus_allowed_ptr(a.task, cpumask_of(smp_processor_id())), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(b.task, cpumask_of(smp_processor_id())), 0);
	u64 base0 = task_sched_runtime(a.task), base1 = task_sched_runtime(b.task);
	WRITE_ONCE(sh.start, sched_clock());
	WRITE_ONCE(sh.go, 1);
	// Both become runnable before either runs.
	preempt_disable();
	wake_up_process(a.task);
	wake_up_process(b.task);
	preempt_enable();
	wait_done(&a);
	wait_done(&b);
	*r0 = sh.runtime[0] - base0;
	*r1 = sh.runtime[1] - base1;
	printk(KERN_INFO "sched: nice 0 ran %llu ns, nice 5 ran %llu ns\n", (unsigned long long)*r0,
	       (unsigned long long)*r1);
}

KTEST(sched, fair_share_of_nice_0_and_nice_5)
{
	// Run times come from the scheduler clock; without a calibrated
	// time-stamp counter and without a tick it stands still.
	if (!clock_runs()) {
		printk(KERN_INFO "# sched: the scheduler clock stands still; fair share not measured\n");
		return;
	}
	// Weights 1024 and 335: a share of 3.06 to 1. A host that holds the
	// machine back charges the stall to whichever burner was running,
	// tens of milliseconds of a 0.3 s run: a share off by that is
	// measured again. Wrong weights miss the band in every run.
	u64 r0 = 0, r1 = 0;
	for (int run = 0; run < 5; run++) {
		measure_share(t, &r0, &r1);
		if (r1 > 0 && r0 * 10 > r1 * 24 && r0 * 10 < r1 * 38)
			break;
	}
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
	// The woken thread must stay queued behind this one: on this CPU.
	KT_EXPECT_EQ(set_cpus_allowed_ptr(th.task, cpumask_of(smp_processor_id())), 0);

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
	wait_asleep(&a);
	wait_asleep(&b);
	WRITE_ONCE(sh.start, sched_clock());
	WRITE_ONCE(sh.go, 1);
	// Both become runnable before either runs.
	preempt_disable();
	wake_up_process(a.task);
	wake_up_process(b.task);
	preempt_enable();
	wait_done(&a);
	wait_done(&b);
	KT_EXPECT(sh.runtime[0] > 0 && sh.runtime[1] > 0);
}

namespace {

struct notifier_counts {
	struct preempt_notifier n;
	int in, out;
	struct task_struct *last_next;
};
struct notifier_counts nc;
volatile int nc_go;

void count_in(struct preempt_notifier *n, int cpu)
{
	(void)cpu;
	container_of(n, struct notifier_counts, n)->in++;
}

void count_out(struct preempt_notifier *n, struct task_struct *next)
{
	struct notifier_counts *c = container_of(n, struct notifier_counts, n);
	c->out++;
	c->last_next = next;
}

struct preempt_ops count_ops = {count_in, count_out};

int notified_sleeper(void *)
{
	nc.n.ops = &count_ops;
	preempt_notifier_register(&nc.n);
	for (int round = 1; round <= 3; round++)
		sleep_until(&nc_go, round);
	preempt_notifier_unregister(&nc.n);
	return 0;
}

} // namespace

KTEST(sched, preempt_notifiers_see_each_switch)
{
	struct thread_start th;
	nc = {};
	nc_go = 0;
	preempt_notifier_inc();
	KT_EXPECT(start_thread(&th, notified_sleeper, nullptr));
	for (int round = 1; round <= 3; round++) {
		wait_asleep(&th);
		WRITE_ONCE(nc_go, round);
		wake_up_process(th.task);
	}
	wait_done(&th);
	preempt_notifier_dec();
	// Three sleeps switch out and three wake-ups switch back in.
	KT_EXPECT(nc.out >= 3);
	KT_EXPECT(nc.in >= 3);
	KT_EXPECT(nc.last_next != th.task);
}

KTEST(sched, wake_queue_wakes_once_and_holds_one_reference)
{
	struct thread_start th;
	wti_go = 0;
	wti_sleeps = 0;
	KT_EXPECT(start_thread(&th, wti_sleeper, nullptr));
	while (READ_ONCE(wti_sleeps) != 1 || task_on_rq_queued(th.task) || task_on_cpu(th.task))
		let_others_run();
	// The woken thread must stay queued behind this one: on this CPU.
	KT_EXPECT_EQ(set_cpus_allowed_ptr(th.task, cpumask_of(smp_processor_id())), 0);

	unsigned int refs = refcount_read(&th.task->usage);
	DEFINE_WAKE_Q(q);
	WRITE_ONCE(wti_go, 1);
	wake_q_add(&q, th.task);
	wake_q_add(&q, th.task);
	KT_EXPECT_EQ(refcount_read(&th.task->usage), refs + 1);
	KT_EXPECT(th.task->wake_q.next == WAKE_Q_TAIL);
	preempt_disable();
	wake_up_q(&q);
	KT_EXPECT(th.task->wake_q.next == nullptr);
	KT_EXPECT_EQ(refcount_read(&th.task->usage), refs);
	KT_EXPECT(task_on_rq_queued(th.task));
	preempt_enable();

	while (READ_ONCE(wti_sleeps) != 2 || task_on_rq_queued(th.task) || task_on_cpu(th.task))
		let_others_run();
	WRITE_ONCE(wti_go, 2);
	wake_up_process(th.task);
	wait_done(&th);
}
