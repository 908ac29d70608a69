// Cost of the schedule loop: a wake-up plus two switches between two kernel
// threads that hand a token back and forth, and a yield between two
// runnable threads. Run under "-icount shift=0 -smp 1" (bench/sched),
// where the time-stamp counter advances one per guest instruction, so the
// figures are instructions per operation. It prints and never fails.
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <uapi/orvek/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

constexpr int kRounds = 5000;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

struct bench {
	volatile int go;
	volatile int turn;
	volatile int done;
	struct task_struct *volatile peer[2];
	u64 start, end;
};
struct bench b;

void sleep_until_turn(int me)
{
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (READ_ONCE(b.turn) == me)
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
}

int hand_off(void *arg)
{
	int me = (int)(long)arg;
	b.peer[me] = current;
	sleep_until_turn(me);
	if (me == 0)
		b.start = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++) {
		WRITE_ONCE(b.turn, !me);
		wake_up_process(b.peer[!me]);
		if (i + 1 < kRounds || me == 0)
			sleep_until_turn(me);
	}
	if (me == 0)
		b.end = rdtsc_ordered();
	__atomic_fetch_add(&b.done, 1, __ATOMIC_SEQ_CST);
	// The threads of a benchmark boot sleep for good when done.
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		schedule();
	}
	return 0;
}

int yielder(void *arg)
{
	b.peer[(long)arg] = current;
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (READ_ONCE(b.go))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	u64 t0 = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++)
		yield();
	if (!b.end)
		b.end = rdtsc_ordered() - t0;
	__atomic_fetch_add(&b.done, 1, __ATOMIC_SEQ_CST);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		schedule();
	}
	return 0;
}

void let_others_run(void)
{
	schedule();
}

} // namespace

KTEST(bench_sched, wakeup_and_switch_round_trip)
{
	(void)t;
	b = {};
	b.turn = -1;
	kernel_thread(hand_off, (void *)0L, "bench-a", CLONE_FS | CLONE_FILES);
	kernel_thread(hand_off, (void *)1L, "bench-b", CLONE_FS | CLONE_FILES);
	while (!b.peer[0] || !b.peer[1] || task_on_rq_queued(b.peer[0]) || task_on_rq_queued(b.peer[1]))
		let_others_run();
	WRITE_ONCE(b.turn, 0);
	wake_up_process(b.peer[0]);
	while (READ_ONCE(b.done) < 2)
		let_others_run();
	// Each round is one wake-up and one switch on each side.
	printk(KERN_INFO "bench_sched: wake-up and switch: %llu instructions per hand-off\n",
	       (unsigned long long)((b.end - b.start) / (2 * kRounds)));
}

KTEST(bench_sched, yield_between_two_threads)
{
	(void)t;
	b = {};
	kernel_thread(yielder, (void *)0L, "bench-y0", CLONE_FS | CLONE_FILES);
	kernel_thread(yielder, (void *)1L, "bench-y1", CLONE_FS | CLONE_FILES);
	while (!b.peer[0] || !b.peer[1] || task_on_rq_queued(b.peer[0]) || task_on_rq_queued(b.peer[1]))
		let_others_run();
	WRITE_ONCE(b.go, 1);
	// Both become runnable before either runs.
	preempt_disable();
	wake_up_process(b.peer[0]);
	wake_up_process(b.peer[1]);
	preempt_enable();
	while (READ_ONCE(b.done) < 2)
		let_others_run();
	printk(KERN_INFO "bench_sched: yield: %llu instructions per yield\n",
	       (unsigned long long)(b.end / (2 * kRounds)));
}
