// POSIX timers on the machine: timer ids of a new process, the clock-id
// errors of timer_create, overrun counting and re-arming at signal
// dequeue, stale signals of a re-programmed timer, the preallocated
// signal entry, realtime timers re-armed between relative and absolute
// mode, and CPU-time timers (expiry spread over ticks, firing inside
// timer_settime, a huge CPU limit).
//
// Each case runs in a process of its own (a kernel thread with its own
// signal_struct), so its timer ids start at 0 and exit frees its timers.
#include <arch/processor.h>
#include <orvek/completion.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/posix-timers.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <orvek/task_work.h>
#include <orvek/timekeeping.h>
#include <uapi/orvek/sigevent.h>

namespace {

struct proc_case {
	struct ktest *t;
	void (*fn)(struct ktest *t);
};

int proc_case_main(void *arg)
{
	struct proc_case *pc = (struct proc_case *)arg;

	pc->fn(pc->t);
	// A kernel_thread child that returned would go to user mode.
	do_exit(0);
}

// Runs fn in a new process and waits for it to exit.
void run_in_process(struct ktest *t, void (*fn)(struct ktest *t))
{
	struct proc_case pc = {t, fn};
	int status = 0;

	pid_t pid = kernel_thread(proc_case_main, &pc, "ptimers", SIGCHLD);
	KT_EXPECT(pid > 0);
	if (pid > 0)
		KT_EXPECT_EQ(kernel_wait(pid, &status), pid);
}

// Signals reach the process's queue instead of being ignored: a handler
// address that nothing ever calls (the process never returns to user
// mode).
void handle_signal(int sig)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa_handler = (void __user *)0x401000;
	spin_unlock_irq(&current->sighand->siglock);
}

struct sigevent signal_event(int signo)
{
	struct sigevent ev = {};
	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = signo;
	return ev;
}

struct sigevent none_event(void)
{
	struct sigevent ev = {};
	ev.sigev_notify = SIGEV_NONE;
	return ev;
}

int create(clockid_t clk, struct sigevent *ev, __kernel_timer_t *id)
{
	return do_timer_create(clk, ev, nullptr, id);
}

struct itimerspec64 spec(s64 value_ns, s64 interval_ns)
{
	struct itimerspec64 it;
	it.it_value = ns_to_timespec64(value_ns);
	it.it_interval = ns_to_timespec64(interval_ns);
	return it;
}

s64 value_ns(const struct itimerspec64 &it)
{
	return it.it_value.tv_sec * NSEC_PER_SEC + it.it_value.tv_nsec;
}

void spin_until_mono(ktime_t when)
{
	while (ktime_get() < when)
		cpu_relax();
}

// Waits (up to a second) until sig is pending for the process: a busy
// host may hold the guest's timer interrupt back for a while.
bool wait_pending(int sig)
{
	ktime_t end = ktime_get() + NSEC_PER_SEC;
	while (!sigismember(&current->signal->shared_pending.signal, sig)) {
		if (ktime_get() > end)
			return false;
		cpu_relax();
	}
	return true;
}

// Takes the first pending signal of the process as the delivery path
// would, re-arming its timer.
int take_signal(struct kernel_siginfo *info)
{
	sigset_t mask;
	enum pid_type type;

	sigemptyset(&mask); // the blocked set: nothing is blocked
	spin_lock_irq(&current->sighand->siglock);
	int sig = dequeue_signal(current, &mask, info, &type);
	spin_unlock_irq(&current->sighand->siglock);
	return sig;
}

void ids_in_order(struct ktest *t)
{
	__kernel_timer_t id[4] = {-1, -1, -1, -1};

	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(create(CLOCK_MONOTONIC, nullptr, &id[i]), 0);
		KT_EXPECT_EQ(id[i], i);
	}
	KT_EXPECT_EQ(do_timer_delete(1), 0);
	KT_EXPECT_EQ(do_timer_delete(1), -EINVAL);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, nullptr, &id[3]), 0);
	KT_EXPECT_EQ(id[3], 3);
	KT_EXPECT_EQ(do_timer_getoverrun(-1), -EINVAL);
}

void create_errors(struct ktest *t)
{
	static const struct {
		clockid_t clk;
		int notify;
		int signo;
		int want;
	} cases[] = {
		{10, SIGEV_SIGNAL, SIGALRM, -EINVAL},	     // no clock 10
		{12, SIGEV_SIGNAL, SIGALRM, -EINVAL},	     // beyond the table
		{CLOCK_MONOTONIC_RAW, SIGEV_SIGNAL, SIGALRM, -EOPNOTSUPP},
		{CLOCK_REALTIME_ALARM, SIGEV_SIGNAL, SIGALRM, -EOPNOTSUPP}, // no wake-up RTC
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, 0, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, 65, -EINVAL},
		{CLOCK_MONOTONIC, 3, SIGALRM, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_NONE, 0, 0},
	};
	for (const auto &c : cases) {
		struct sigevent ev = {};
		__kernel_timer_t id = -1;
		ev.sigev_notify = c.notify;
		ev.sigev_signo = c.signo;
		KT_EXPECT_EQ(create(c.clk, &ev, &id), c.want);
	}

	// A thread of another process (pid 1, init) is no target.
	struct sigevent ev = signal_event(SIGALRM);
	ev.sigev_notify = SIGEV_SIGNAL | SIGEV_THREAD_ID;
	ev.sigev_notify_thread_id = 1;
	__kernel_timer_t id;
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, &ev, &id), -EINVAL);

	struct itimerspec64 bad = spec(0, 0);
	bad.it_value.tv_nsec = NSEC_PER_SEC;
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, nullptr, &id), 0);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &bad, nullptr), -EINVAL);
	bad.it_value.tv_nsec = -1;
	KT_EXPECT_EQ(do_timer_settime(id, 0, &bad, nullptr), -EINVAL);
}

// A 1 ms periodic timer first fires at E; its signal is taken at
// E + 9.5 ms: nine expiries were missed, and the next one is E + 10 ms.
// A busy host may hold the guest back past E + 10 ms at the moment of
// taking; such a run is repeated.
void overrun_at_dequeue(struct ktest *t)
{
	struct sigevent ev = signal_event(SIGALRM);
	struct kernel_siginfo info;
	__kernel_timer_t id;

	handle_signal(SIGALRM);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, &ev, &id), 0);
	for (int attempt = 0; attempt < 10; attempt++) {
		ktime_t first = ktime_get() + 2 * NSEC_PER_MSEC;
		struct itimerspec64 it = spec(first, NSEC_PER_MSEC);
		KT_EXPECT_EQ(do_timer_settime(id, TIMER_ABSTIME, &it, nullptr), 0);

		spin_until_mono(first + 9 * NSEC_PER_MSEC + NSEC_PER_MSEC / 2);
		local_irq_disable();
		ktime_t taken = ktime_get();
		if (taken >= first + 10 * NSEC_PER_MSEC) {
			local_irq_enable();
			take_signal(&info);
			continue;
		}
		int sig = take_signal(&info);
		struct itimerspec64 cur;
		KT_EXPECT_EQ(do_timer_gettime(id, &cur), 0);
		ktime_t after = ktime_get();
		local_irq_enable();

		KT_EXPECT_EQ(sig, SIGALRM);
		KT_EXPECT_EQ(info.si_code, SI_TIMER);
		KT_EXPECT_EQ(info.si_tid, id);
		KT_EXPECT_EQ(info.si_overrun, 9);
		KT_EXPECT_EQ(do_timer_getoverrun(id), 9);
		// The next expiry lies between the two readings plus the time left.
		ktime_t next = first + 10 * NSEC_PER_MSEC;
		KT_EXPECT(taken + value_ns(cur) <= next && next <= after + value_ns(cur));
		return;
	}
	KT_EXPECT(!"the signal was never taken in time");
}

// A signal queued before timer_settime re-programmed the timer is stale:
// taking it must not re-arm the timer or report its overruns.
void stale_signal_does_not_rearm(struct ktest *t)
{
	struct sigevent ev = signal_event(SIGALRM);
	struct kernel_siginfo info;
	__kernel_timer_t id;

	handle_signal(SIGALRM);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, &ev, &id), 0);
	struct itimerspec64 it = spec(NSEC_PER_MSEC, NSEC_PER_MSEC);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &it, nullptr), 0);
	KT_EXPECT(wait_pending(SIGALRM));

	// Re-program to a one-shot far away; the queued signal is now stale.
	struct itimerspec64 far = spec(100 * NSEC_PER_SEC, 0);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &far, nullptr), 0);
	KT_EXPECT_EQ(take_signal(&info), SIGALRM);
	KT_EXPECT_EQ(info.si_overrun, 0);
	KT_EXPECT_EQ(do_timer_getoverrun(id), 0);

	struct itimerspec64 cur;
	KT_EXPECT_EQ(do_timer_gettime(id, &cur), 0);
	KT_EXPECT_EQ(cur.it_interval.tv_nsec, 0);
	KT_EXPECT(value_ns(cur) > 99 * NSEC_PER_SEC);
}

// Every expiry sends the timer's own preallocated entry; an expiry that
// finds it still queued only counts an overrun.
void expiry_uses_preallocated_entry(struct ktest *t)
{
	struct sigevent ev = signal_event(SIGALRM);
	__kernel_timer_t id, id2;

	handle_signal(SIGALRM);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, &ev, &id), 0);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, &ev, &id2), 0);
	struct itimerspec64 it = spec(NSEC_PER_MSEC, 0);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &it, nullptr), 0);
	KT_EXPECT(wait_pending(SIGALRM));
	KT_EXPECT_EQ(do_timer_settime(id, 0, &it, nullptr), 0);
	// The second expiry finds the entry queued: wait for it to be done.
	ktime_t end = ktime_get() + NSEC_PER_SEC;
	struct itimerspec64 cur;
	do {
		do_timer_gettime(id, &cur);
	} while (value_ns(cur) != 0 && ktime_get() < end);

	int entries = 0, overrun = -1;
	spin_lock_irq(&current->sighand->siglock);
	struct sigqueue *q;
	list_for_each_entry(q, &current->signal->shared_pending.list, list) {
		entries++;
		KT_EXPECT(q->flags & SIGQUEUE_PREALLOC);
		overrun = q->info.si_overrun;
	}
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT_EQ(entries, 1);
	KT_EXPECT_EQ(overrun, 1);
}

// After a relative arm, an absolute arm of a CLOCK_REALTIME timer runs
// on the wall clock again: the time left stays within the span armed.
void realtime_absolute_after_relative(struct ktest *t)
{
	struct sigevent ev = none_event();
	struct itimerspec64 cur;
	struct timespec64 now;
	__kernel_timer_t id;

	KT_EXPECT_EQ(create(CLOCK_REALTIME, &ev, &id), 0);
	struct itimerspec64 rel = spec(5 * NSEC_PER_SEC, 0);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &rel, nullptr), 0);
	KT_EXPECT_EQ(do_timer_gettime(id, &cur), 0);
	KT_EXPECT(value_ns(cur) > 0 && value_ns(cur) <= 5 * NSEC_PER_SEC);

	ktime_get_real_ts64(&now);
	struct itimerspec64 abs;
	abs.it_interval = {0, 0};
	abs.it_value = {now.tv_sec + 10, now.tv_nsec};
	KT_EXPECT_EQ(do_timer_settime(id, TIMER_ABSTIME, &abs, nullptr), 0);
	KT_EXPECT_EQ(do_timer_gettime(id, &cur), 0);
	KT_EXPECT(value_ns(cur) > 9 * NSEC_PER_SEC && value_ns(cur) <= 10 * NSEC_PER_SEC);

	// And back: a relative arm reads monotonic time again.
	KT_EXPECT_EQ(do_timer_settime(id, 0, &rel, nullptr), 0);
	KT_EXPECT_EQ(do_timer_gettime(id, &cur), 0);
	KT_EXPECT(value_ns(cur) > 4 * NSEC_PER_SEC && value_ns(cur) <= 5 * NSEC_PER_SEC);
}

u64 thread_runtime(void)
{
	struct timespec64 ts;
	const struct k_clock *kc = clockid_to_kclock(CLOCK_THREAD_CPUTIME_ID);
	kc->clock_get_timespec(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (u64)timespec64_to_ktime(ts);
}

bool fired(__kernel_timer_t id)
{
	struct itimerspec64 cur;
	do_timer_gettime(id, &cur);
	return value_ns(cur) == 0;
}

// Runs the task work the tick queued, as the return to user mode would;
// false when none came within the spin limit.
bool run_queued_expiry(void)
{
	ktime_t end = ktime_get() + 2 * NSEC_PER_SEC;
	while (!task_work_pending(current)) {
		if (ktime_get() > end)
			return false;
		cpu_relax();
	}
	task_work_run();
	return true;
}

// Twenty-five thread CPU timers due at once: one expiry pass fires 19,
// the rest go at the next tick.
void cpu_timers_spill_to_next_tick(struct ktest *t)
{
	enum { N = 25 };
	struct sigevent ev = none_event();
	__kernel_timer_t id[N];

	u64 due = thread_runtime() + 3 * NSEC_PER_MSEC;
	struct itimerspec64 it = spec((s64)due, 0);
	for (int i = 0; i < N; i++) {
		KT_EXPECT_EQ(create(CLOCK_THREAD_CPUTIME_ID, &ev, &id[i]), 0);
		KT_EXPECT_EQ(do_timer_settime(id[i], TIMER_ABSTIME, &it, nullptr), 0);
	}
	while (thread_runtime() < due)
		cpu_relax();

	// A tick during the pass queues the next one, which the same
	// task_work_run then runs as well: only a pass that no tick crossed
	// must stop at 19.
	unsigned long before = jiffies;
	KT_EXPECT(run_queued_expiry());
	bool tick_crossed = jiffies != before;
	int n = 0;
	for (int i = 0; i < N; i++)
		n += fired(id[i]);
	if (!tick_crossed)
		KT_EXPECT_EQ(n, 19);
	else
		KT_EXPECT(n == 19 || n == N);

	if (n < N)
		KT_EXPECT(run_queued_expiry());
	n = 0;
	for (int i = 0; i < N; i++)
		n += fired(id[i]);
	KT_EXPECT_EQ(n, N);
}

// A CPU timer set to a time already reached fires inside timer_settime.
void cpu_timer_in_the_past_fires_at_once(struct ktest *t)
{
	struct sigevent ev = signal_event(SIGALRM);
	struct kernel_siginfo info;
	__kernel_timer_t id;

	handle_signal(SIGALRM);
	// A new process whose run time no tick has accounted yet may read 0:
	// run past a few ticks so that 1 ns lies in the past for every sample.
	while (thread_runtime() < 20 * NSEC_PER_MSEC)
		cpu_relax();
	KT_EXPECT_EQ(create(CLOCK_PROCESS_CPUTIME_ID, &ev, &id), 0);
	struct itimerspec64 it = spec(1, 0);
	KT_EXPECT_EQ(do_timer_settime(id, TIMER_ABSTIME, &it, nullptr), 0);
	KT_EXPECT(fired(id));
	KT_EXPECT_EQ(take_signal(&info), SIGALRM);
	KT_EXPECT_EQ(info.si_tid, id);
}

u64 process_runtime(void)
{
	struct timespec64 ts;
	const struct k_clock *kc = clockid_to_kclock(CLOCK_PROCESS_CPUTIME_ID);
	kc->clock_get_timespec(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return (u64)timespec64_to_ktime(ts);
}

// A finite CPU limit of 18,446,744,074 s does not fit in u64 nanoseconds:
// it can never be reached. Wrapped, it would act as 0.29 s.
void huge_cpu_limit_is_out_of_reach(struct ktest *t)
{
	const unsigned long limit = 18446744074UL;
	struct rlimit rl = {limit, RLIM_INFINITY};
	struct posix_cputimers pct;

	posix_cputimers_group_init(&pct, limit);
	KT_EXPECT_EQ(pct.bases[CPUCLOCK_PROF].nextevt, U64_MAX);

	handle_signal(SIGXCPU);
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_CPU, &rl, nullptr), 0);
	KT_EXPECT_EQ(current->signal->posix_cputimers.bases[CPUCLOCK_PROF].nextevt, U64_MAX);

	// A busy stretch past 0.29 s queues no expiry for the limit.
	bool queued = false;
	while (!queued && process_runtime() < 400 * NSEC_PER_MSEC)
		queued = task_work_pending(current);
	KT_EXPECT(!queued);

	// A process timer makes the expiry look at the limit too.
	struct sigevent ev = none_event();
	__kernel_timer_t id;
	KT_EXPECT_EQ(create(CLOCK_PROCESS_CPUTIME_ID, &ev, &id), 0);
	struct itimerspec64 it = spec(2 * NSEC_PER_MSEC, 0);
	KT_EXPECT_EQ(do_timer_settime(id, 0, &it, nullptr), 0);
	KT_EXPECT(run_queued_expiry());
	KT_EXPECT(fired(id));

	struct kernel_siginfo info;
	KT_EXPECT_EQ(take_signal(&info), 0);
	KT_EXPECT_EQ(current->signal->rlim[RLIMIT_CPU].rlim_cur, limit);
}

// ITIMER_REAL: a periodic timer whose SIGALRM is not taken stops after
// one expiry; taking the signal runs the period on.
void itimer_real_period_waits_for_dequeue(struct ktest *t)
{
	struct itimerspec64 it = spec(2 * NSEC_PER_MSEC, 2 * NSEC_PER_MSEC), cur, old;
	struct kernel_siginfo info;

	handle_signal(SIGALRM);
	KT_EXPECT_EQ(do_setitimer(ITIMER_REAL, &it, &old), 0);
	KT_EXPECT_EQ(value_ns(old), 0);
	KT_EXPECT_EQ(do_getitimer(ITIMER_REAL, &cur), 0);
	KT_EXPECT(value_ns(cur) > 0 && value_ns(cur) <= 2 * NSEC_PER_MSEC);
	KT_EXPECT_EQ(cur.it_interval.tv_nsec, 2 * NSEC_PER_MSEC);

	KT_EXPECT(wait_pending(SIGALRM));
	spin_until_mono(ktime_get() + 10 * NSEC_PER_MSEC);
	KT_EXPECT_EQ(do_getitimer(ITIMER_REAL, &cur), 0);
	KT_EXPECT_EQ(value_ns(cur), 0);
	KT_EXPECT_EQ(cur.it_interval.tv_nsec, 2 * NSEC_PER_MSEC);

	KT_EXPECT_EQ(take_signal(&info), SIGALRM);
	KT_EXPECT_EQ(take_signal(&info), 0); // one signal for the whole wait
	KT_EXPECT_EQ(do_getitimer(ITIMER_REAL, &cur), 0);
	KT_EXPECT(value_ns(cur) > 0 && value_ns(cur) <= 2 * NSEC_PER_MSEC);

	// A zero value disarms and drops the interval; bad values and
	// timers are refused.
	struct itimerspec64 zero = spec(0, NSEC_PER_SEC);
	KT_EXPECT_EQ(do_setitimer(ITIMER_REAL, &zero, nullptr), 0);
	KT_EXPECT_EQ(do_getitimer(ITIMER_REAL, &cur), 0);
	KT_EXPECT_EQ(value_ns(cur), 0);
	KT_EXPECT_EQ(cur.it_interval.tv_nsec, 0);
	KT_EXPECT_EQ(do_setitimer(3, &zero, nullptr), -EINVAL);
	KT_EXPECT_EQ(do_getitimer(3, &cur), -EINVAL);
}

// ITIMER_PROF expires on process CPU time, at least a tick after it was
// set; its time left is one tick once the CPU time has passed it.
void itimer_prof_on_cpu_time(struct ktest *t)
{
	struct itimerspec64 it = spec(NSEC_PER_USEC, 0), cur;
	struct kernel_siginfo info;

	handle_signal(SIGPROF);
	u64 start = process_runtime();
	KT_EXPECT_EQ(do_setitimer(ITIMER_PROF, &it, nullptr), 0);
	KT_EXPECT_EQ(do_getitimer(ITIMER_PROF, &cur), 0);
	KT_EXPECT(value_ns(cur) > 0 && value_ns(cur) <= NSEC_PER_MSEC + NSEC_PER_USEC);

	KT_EXPECT(run_queued_expiry());
	KT_EXPECT(process_runtime() - start >= NSEC_PER_MSEC);
	KT_EXPECT_EQ(take_signal(&info), SIGPROF);
	KT_EXPECT_EQ(do_getitimer(ITIMER_PROF, &cur), 0);
	KT_EXPECT_EQ(value_ns(cur), 0);
}

// CPU clock ids: who may read which clock, resolutions, and the calls a
// CPU clock refuses.
void cpu_clock_ids(struct ktest *t)
{
	const struct k_clock *kc = clockid_to_kclock(PROCESS_CLOCK);
	pid_t self = pid_vnr(task_pid(current));
	struct timespec64 ts;

	static const struct {
		bool thread;
		int who; // 0: pid 0, 1: own id, 2: init (another process)
		int want;
	} cases[] = {
		{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {true, 0, 0}, {true, 1, 0}, {true, 2, -EINVAL},
	};
	for (const auto &c : cases) {
		unsigned int pid = c.who == 0 ? 0 : c.who == 1 ? (unsigned int)self : 1;
		clockid_t id = c.thread ? make_thread_cpuclock(pid, CPUCLOCK_SCHED)
					: make_process_cpuclock(pid, CPUCLOCK_SCHED);
		KT_EXPECT_EQ(kc->clock_get_timespec(id, &ts), c.want);
	}
	// Kind 3 with the thread bit is no clock at all.
	KT_EXPECT_EQ(kc->clock_get_timespec(make_thread_cpuclock(0, 3), &ts), -EINVAL);

	KT_EXPECT_EQ(kc->clock_getres(make_process_cpuclock(0, CPUCLOCK_PROF), &ts), 0);
	KT_EXPECT_EQ(ts.tv_nsec, NSEC_PER_MSEC);
	KT_EXPECT_EQ(kc->clock_getres(make_process_cpuclock(0, CPUCLOCK_SCHED), &ts), 0);
	KT_EXPECT_EQ(ts.tv_nsec, 1);

	ts = {1, 0};
	KT_EXPECT_EQ(kc->clock_set(PROCESS_CLOCK, &ts), -EPERM);
	KT_EXPECT_EQ(kc->nsleep(THREAD_CLOCK, 0, &ts), -EINVAL);
	KT_EXPECT_EQ(kc->nsleep(make_thread_cpuclock((unsigned int)self, CPUCLOCK_SCHED), 0, &ts), -EINVAL);
	KT_EXPECT(clockid_to_kclock(CLOCK_THREAD_CPUTIME_ID)->nsleep == nullptr);
	KT_EXPECT(clockid_to_kclock(CLOCK_MONOTONIC)->clock_set == nullptr);
}

// Sleeps on the hrtimer clocks: a relative sleep lasts at least its time,
// an absolute one in the past returns at once; clocks without a sleep
// refuse.
void clock_sleeps(struct ktest *t)
{
	current->restart_block.nanosleep.type = TT_NONE;
	const struct k_clock *mono = clockid_to_kclock(CLOCK_MONOTONIC);
	struct timespec64 rq = {0, 2 * NSEC_PER_MSEC};

	ktime_t start = ktime_get();
	KT_EXPECT_EQ(mono->nsleep(CLOCK_MONOTONIC, 0, &rq), 0);
	KT_EXPECT(ktime_get() - start >= 2 * NSEC_PER_MSEC);

	struct timespec64 past = {0, 1};
	start = ktime_get();
	KT_EXPECT_EQ(mono->nsleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &past), 0);
	KT_EXPECT(ktime_get() - start < 100 * NSEC_PER_MSEC);

	// An absolute wall-clock sleep ends when the wall clock passes it.
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	struct timespec64 until = timespec64_add(now, {0, 3 * NSEC_PER_MSEC});
	KT_EXPECT_EQ(clockid_to_kclock(CLOCK_REALTIME)->nsleep(CLOCK_REALTIME, TIMER_ABSTIME, &until), 0);
	ktime_get_real_ts64(&now);
	KT_EXPECT(timespec64_compare(&now, &until) >= 0);

	KT_EXPECT_EQ(clockid_to_kclock(CLOCK_BOOTTIME_ALARM)->nsleep(CLOCK_BOOTTIME_ALARM, 0, &rq), -EOPNOTSUPP);
	KT_EXPECT(clockid_to_kclock(CLOCK_MONOTONIC_RAW)->nsleep == nullptr);
	KT_EXPECT(clockid_to_kclock(CLOCK_REALTIME_COARSE)->nsleep == nullptr);
}

// Setting the wall clock: a relative CLOCK_REALTIME timer keeps its
// time left; an absolute one whose time the clock jumped past has
// expired.
void realtime_timers_and_clock_set(struct ktest *t)
{
	struct sigevent ev = none_event();
	struct itimerspec64 cur;
	struct timespec64 now, later;
	__kernel_timer_t rel, abs;

	KT_EXPECT_EQ(create(CLOCK_REALTIME, &ev, &rel), 0);
	KT_EXPECT_EQ(create(CLOCK_REALTIME, &ev, &abs), 0);
	struct itimerspec64 r = spec(50 * NSEC_PER_SEC, 0);
	KT_EXPECT_EQ(do_timer_settime(rel, 0, &r, nullptr), 0);
	ktime_get_real_ts64(&now);
	struct itimerspec64 a = {};
	a.it_value = {now.tv_sec + 100, 0};
	KT_EXPECT_EQ(do_timer_settime(abs, TIMER_ABSTIME, &a, nullptr), 0);

	later = {now.tv_sec + 1000, now.tv_nsec};
	KT_EXPECT_EQ(do_sys_settimeofday64(&later, nullptr), 0);
	KT_EXPECT_EQ(do_timer_gettime(rel, &cur), 0);
	KT_EXPECT(value_ns(cur) > 49 * NSEC_PER_SEC && value_ns(cur) <= 50 * NSEC_PER_SEC);
	KT_EXPECT_EQ(do_timer_gettime(abs, &cur), 0);
	KT_EXPECT_EQ(value_ns(cur), 0);

	// Back to the time it was, less the moment this took.
	ktime_get_real_ts64(&later);
	later.tv_sec -= 1000;
	KT_EXPECT_EQ(do_sys_settimeofday64(&later, nullptr), 0);
}

} // namespace

KTEST(posix_timers, ids_in_order) { run_in_process(t, ids_in_order); }
KTEST(posix_timers, create_errors) { run_in_process(t, create_errors); }
KTEST(posix_timers, overrun_at_dequeue) { run_in_process(t, overrun_at_dequeue); }
KTEST(posix_timers, stale_signal_does_not_rearm) { run_in_process(t, stale_signal_does_not_rearm); }
KTEST(posix_timers, expiry_uses_preallocated_entry) { run_in_process(t, expiry_uses_preallocated_entry); }
KTEST(posix_timers, realtime_absolute_after_relative) { run_in_process(t, realtime_absolute_after_relative); }
KTEST(posix_timers, cpu_timers_spill_to_next_tick) { run_in_process(t, cpu_timers_spill_to_next_tick); }
KTEST(posix_timers, cpu_timer_in_the_past_fires_at_once) { run_in_process(t, cpu_timer_in_the_past_fires_at_once); }
KTEST(posix_timers, itimer_real_period_waits_for_dequeue) { run_in_process(t, itimer_real_period_waits_for_dequeue); }
KTEST(posix_timers, itimer_prof_on_cpu_time) { run_in_process(t, itimer_prof_on_cpu_time); }
KTEST(posix_timers, cpu_clock_ids) { run_in_process(t, cpu_clock_ids); }
KTEST(posix_timers, clock_sleeps) { run_in_process(t, clock_sleeps); }
KTEST(posix_timers, realtime_timers_and_clock_set) { run_in_process(t, realtime_timers_and_clock_set); }
KTEST(posix_timers, huge_cpu_limit_is_out_of_reach) { run_in_process(t, huge_cpu_limit_is_out_of_reach); }
