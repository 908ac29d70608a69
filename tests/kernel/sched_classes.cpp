// The real-time and deadline classes on the machine: policy changes and
// their refusals, FIFO order and the round-robin slice, real-time
// throttling, deadline admission and throttling, and the bandwidth
// tunables. Written for any number of running CPUs; cases that need two
// say so and pass when only one runs.
#include <orvek/delay.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/affinity.h>
#include <orvek/mm_types.h>
#include <orvek/sched/debug.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/rt.h>
#include <orvek/sched/topology.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/sprintf.h>
#include <uapi/orvek/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

constexpr u64 MS = 1000000ULL;

struct thread_start {
	int (*fn)(void *);
	void *arg;
	struct task_struct *task;
	volatile bool done;
	volatile int gate;  // the thread waits for 1 before running fn
};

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

int thread_body(void *data)
{
	struct thread_start *ts = (struct thread_start *)data;
	WRITE_ONCE(ts->task, current);
	sleep_until(&ts->gate, 1);
	ts->fn(ts->arg);
	WRITE_ONCE(ts->done, true);
	do_exit(0);
}

// Starts a thread that sleeps at its gate until open_gate.
bool start_thread(struct thread_start *ts, int (*fn)(void *), void *arg)
{
	*ts = {};
	ts->fn = fn;
	ts->arg = arg;
	if (kernel_thread(thread_body, ts, "sclass-test", CLONE_FS | CLONE_FILES) <= 0)
		return false;
	while (!READ_ONCE(ts->task) || task_on_rq_queued(ts->task))
		msleep(1);
	return true;
}

void open_gate(struct thread_start *ts)
{
	WRITE_ONCE(ts->gate, 1);
	wake_up_process(ts->task);
}

void wait_done(struct thread_start *ts)
{
	while (!READ_ONCE(ts->done))
		msleep(1);
	// Let the exit finish before the record goes away.
	msleep(2);
}

int set_fifo(struct task_struct *p, int policy, int prio)
{
	struct sched_param sp = {.sched_priority = prio};
	return sched_setscheduler_nocheck(p, policy, &sp);
}

int nothing(void *)
{
	return 0;
}

} // namespace

KTEST(sched_classes, policy_changes_and_refusals)
{
	struct thread_start th;
	KT_EXPECT(start_thread(&th, nothing, nullptr));
	struct task_struct *p = th.task;

	const struct {
		int policy, prio, err;
	} refused[] = {
		{SCHED_FIFO, 0, -EINVAL},   {SCHED_NORMAL, 1, -EINVAL}, {4, 0, -EINVAL},
		{7, 0, -EINVAL},	    {SCHED_RR, 100, -EINVAL},	{SCHED_DEADLINE, 0, -EINVAL},
	};
	for (auto &c : refused)
		KT_EXPECT_EQ(set_fifo(p, c.policy, c.prio), c.err);
	KT_EXPECT_EQ(p->policy, (unsigned int)SCHED_NORMAL);

	// Reset-on-fork travels in the policy of the legacy call.
	KT_EXPECT_EQ(set_fifo(p, SCHED_FIFO | SCHED_RESET_ON_FORK, 10), 0);
	KT_EXPECT_EQ(p->prio, 89);
	KT_EXPECT(p->sched_class == &rt_sched_class);
	KT_EXPECT_EQ(__do_sys_sched_getscheduler(task_pid_nr(p)), SCHED_FIFO | SCHED_RESET_ON_FORK);

	// The round-robin interval: none for FIFO, the 100 ms slice for RR.
	KT_EXPECT_EQ(p->sched_class->get_rr_interval(task_rq(p), p), 0u);
	KT_EXPECT_EQ(set_fifo(p, SCHED_RR | SCHED_RESET_ON_FORK, 10), 0);
	KT_EXPECT_EQ(p->sched_class->get_rr_interval(task_rq(p), p), 100u);

	// A nice change of a real-time task only stores the nice value.
	set_user_nice(p, 5);
	KT_EXPECT_EQ(p->static_prio, 125);
	KT_EXPECT_EQ(p->prio, 89);

	// SCHED_IDLE with nice 5: priority 125, weight and static priority kept
	// as the request's nice does not apply.
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_IDLE;
	attr.sched_nice = 5;
	KT_EXPECT_EQ(sched_setattr_nocheck(p, &attr), 0);
	KT_EXPECT_EQ(p->prio, 125);
	KT_EXPECT_EQ(p->se.load.weight, 3UL * 1024);
	KT_EXPECT(p->sched_class == &fair_sched_class);

	attr = {};
	attr.sched_policy = SCHED_NORMAL;
	KT_EXPECT_EQ(sched_setattr_nocheck(p, &attr), 0);
	KT_EXPECT_EQ(p->prio, 120);
	KT_EXPECT_EQ(p->se.load.weight, 1024UL * 1024);

	const struct {
		int policy;
		long max, min;
	} ranges[] = {{SCHED_NORMAL, 0, 0}, {SCHED_FIFO, 99, 1},	{SCHED_RR, 99, 1},	 {SCHED_BATCH, 0, 0},
		      {4, -EINVAL, -EINVAL}, {SCHED_IDLE, 0, 0}, {SCHED_DEADLINE, 0, 0}, {7, -EINVAL, -EINVAL}};
	for (auto &r : ranges) {
		KT_EXPECT_EQ(__do_sys_sched_get_priority_max(r.policy), r.max);
		KT_EXPECT_EQ(__do_sys_sched_get_priority_min(r.policy), r.min);
	}
	open_gate(&th);
	wait_done(&th);
}

namespace {

// Two FIFO threads of one priority: the first runs until it yields.
struct fifo_order {
	volatile int b_ran;
	volatile int b_ran_before_yield;
	volatile int a_done;
};
struct fifo_order fo;

int fifo_a(void *)
{
	u64 end = sched_clock() + 20 * MS;
	while (sched_clock() < end)
		if (READ_ONCE(fo.b_ran))
			WRITE_ONCE(fo.b_ran_before_yield, 1);
	yield();
	WRITE_ONCE(fo.a_done, 1);
	return 0;
}

int fifo_b(void *)
{
	WRITE_ONCE(fo.b_ran, 1);
	return 0;
}

} // namespace

KTEST(sched_classes, fifo_runs_until_it_yields)
{
	if (num_online_cpus() > 1)
		printk(KERN_INFO "sched_classes: several CPUs: B may run beside A\n");
	struct thread_start a, b;
	fo = {};
	KT_EXPECT(start_thread(&a, fifo_a, nullptr));
	KT_EXPECT(start_thread(&b, fifo_b, nullptr));
	struct cpumask one;
	cpumask_copy(&one, cpumask_of(smp_processor_id()));
	// Both on this CPU: only then is the order a statement about one queue.
	do_set_cpus_allowed(a.task, &one);
	do_set_cpus_allowed(b.task, &one);
	KT_EXPECT_EQ(set_fifo(a.task, SCHED_FIFO, 20), 0);
	KT_EXPECT_EQ(set_fifo(b.task, SCHED_FIFO, 20), 0);
	preempt_disable();
	open_gate(&a);
	open_gate(&b);
	preempt_enable();
	wait_done(&a);
	wait_done(&b);
	KT_EXPECT(fo.b_ran);
	KT_EXPECT(!fo.b_ran_before_yield);
}

namespace {

// Two round-robin threads of one priority alternate every slice.
constexpr int kSwitches = 6;
struct rr_turns {
	volatile int last;
	volatile int n;
	unsigned long at[kSwitches];
};
struct rr_turns rr;

int rr_spin(void *arg)
{
	int me = (int)(long)arg;
	// Six turns take about 0.6 s; a slice counts tick interrupts, which a
	// busy host makes fewer, so the limit only guards against a hang.
	u64 end = sched_clock() + 10000 * MS;
	while (READ_ONCE(rr.n) < kSwitches && sched_clock() < end) {
		if (READ_ONCE(rr.last) != me) {
			int n = rr.n;
			// The other thread may have ended the run since the test
			// above.
			if (n >= kSwitches)
				break;
			rr.at[n] = jiffies;
			WRITE_ONCE(rr.last, me);
			WRITE_ONCE(rr.n, n + 1);
		}
	}
	return 0;
}

} // namespace

int write_rt_runtime(int value)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%d\n", value);
	size_t len = strlen(buf);
	loff_t pos = 0;
	struct ctl_table table = {
		.procname = "sched_rt_runtime_us",
		.data = &sysctl_sched_rt_runtime,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = sched_rt_handler,
		.extra1 = SYSCTL_NEG_ONE,
		.extra2 = SYSCTL_INT_MAX,
	};
	return sched_rt_handler(&table, 1, buf, &len, &pos);
}


KTEST(sched_classes, round_robin_slice_of_100_ticks)
{
	struct thread_start a, b;
	// Without bandwidth limit: a throttled period would split a slice.
	KT_EXPECT_EQ(write_rt_runtime(-1), 0);
	rr = {};
	rr.last = -1;
	KT_EXPECT(start_thread(&a, rr_spin, (void *)0L));
	KT_EXPECT(start_thread(&b, rr_spin, (void *)1L));
	struct cpumask one;
	cpumask_copy(&one, cpumask_of(smp_processor_id()));
	do_set_cpus_allowed(a.task, &one);
	do_set_cpus_allowed(b.task, &one);
	KT_EXPECT_EQ(set_fifo(a.task, SCHED_RR, 10), 0);
	KT_EXPECT_EQ(set_fifo(b.task, SCHED_RR, 10), 0);
	preempt_disable();
	open_gate(&a);
	open_gate(&b);
	preempt_enable();
	wait_done(&a);
	wait_done(&b);
	KT_EXPECT_EQ(rr.n, kSwitches);
	// The first turn starts at an arbitrary point of a slice. A slice is
	// 100 ticks; jiffies may jump well ahead of the ticks when the host
	// delays the machine, never fall behind: only the lower bound holds.
	for (int i = 2; i < rr.n; i++) {
		long d = (long)(rr.at[i] - rr.at[i - 1]);
		KT_EXPECT(d >= 99);
	}
	KT_EXPECT_EQ(write_rt_runtime(950000), 0);
}

namespace {

// The run time the scheduler charges includes the times the host held the
// whole machine back, which a throttle acting at the next tick cannot
// foresee. A spinning thread sees its own clock reads follow each other
// closely; a jump between two of them is a time it did not run, whether
// preempted, throttled or stopped by the host. Only the time between
// close reads counts as having run.
constexpr u64 kCloseReads = 500000;	// 0.5 ms

struct throttle {
	volatile int stop;
	u64 ran;
	u64 in_period;  // run within the bandwidth period the hog started in
};
struct throttle thr;

int fifo_hog(void *)
{
	u64 start = current->se.sum_exec_runtime;
	ktime_t first = ktime_get(), last = first, period_end = 0;
	while (!READ_ONCE(thr.stop) && last - first < 10000 * (s64)MS) {
		cpu_relax();
		ktime_t now = ktime_get();
		// The period timer, idle until this thread was queued, fired
		// at once then and now holds the end of that first period.
		if (!period_end && now - first > 100 * (s64)MS)
			period_end = hrtimer_get_expires(&def_rt_bandwidth.rt_period_timer);
		if ((u64)(now - last) < kCloseReads && (!period_end || now <= period_end))
			thr.in_period += (u64)(now - last);
		last = now;
	}
	thr.ran = current->se.sum_exec_runtime - start;
	return 0;
}

} // namespace

// A CPU-bound FIFO thread gets 950 ms of each second; this fair thread
// runs only once the real-time queue is throttled.
KTEST(sched_classes, rt_throttled_to_950_ms_per_second)
{
	struct thread_start h;
	thr = {};
	KT_EXPECT(start_thread(&h, fifo_hog, nullptr));
	struct cpumask one;
	cpumask_copy(&one, cpumask_of(smp_processor_id()));
	do_set_cpus_allowed(h.task, &one);
	KT_EXPECT_EQ(set_fifo(h.task, SCHED_FIFO, 50), 0);
	// The real-time threads of the cases before may have left the period
	// timer running at another phase; it stops after an idle period.
	for (int i = 0; i < 10000 && READ_ONCE(def_rt_bandwidth.rt_period_active); i++)
		msleep(1);
	KT_EXPECT(!READ_ONCE(def_rt_bandwidth.rt_period_active));

	// This thread shares the hog's CPU for the measurement.
	struct cpumask mine;
	cpumask_copy(&mine, task_cpus_mask(current));
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, &one), 0);
	u64 t0 = sched_clock();
	open_gate(&h);
	msleep(1);  // first runs once the hog is throttled
	u64 waited = sched_clock() - t0;
	WRITE_ONCE(thr.stop, 1);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, &mine), 0);
	wait_done(&h);
	// The bound that matters is the upper one: at most the 950 ms budget
	// (plus a tick) of running in the period. A host that delays the
	// machine makes the clock run on while nothing does, so the lower
	// bounds only catch a throttle far too early, and this thread, which
	// may miss a throttled window while the host holds it back, may wait
	// for a later one: not past the hog's own 10 s.
	printk(KERN_INFO "sched_classes: waited %llu ms, hog ran %llu ms, %llu ms in its first period\n",
	       (unsigned long long)(waited / MS), (unsigned long long)(thr.ran / MS),
	       (unsigned long long)(thr.in_period / MS));
	KT_EXPECT(waited >= 500 * MS && waited < 9500 * MS);
	KT_EXPECT(thr.ran >= 500 * MS);
	KT_EXPECT(thr.in_period <= 960 * MS);
}

namespace {

int dl_sleeper(void *)
{
	return 0;
}

struct sched_attr dl_attr(u64 runtime, u64 deadline, u64 period)
{
	struct sched_attr a = {};
	a.size = sizeof(a);
	a.sched_policy = SCHED_DEADLINE;
	a.sched_runtime = runtime;
	a.sched_deadline = deadline;
	a.sched_period = period;
	return a;
}

} // namespace

// 10 % each: with the default 95 % per CPU, 9.5 tasks per active CPU fit
// (9 on one, 19 on two, 38 on four) and the next is refused; tasks that leave the policy while asleep give their
// bandwidth back.
KTEST(sched_classes, deadline_admission_up_to_95_percent)
{
	constexpr int kMax = 38 + 1;
	static struct thread_start th[kMax];
	// Bandwidth of deadline tasks that ended lately stays counted until
	// their zero-lag time.
	struct dl_bw *dl_b = &cpu_rq(smp_processor_id())->rd->dl_bw;
	for (int i = 0; i < 500 && READ_ONCE(dl_b->total_bw); i++)
		msleep(1);
	KT_EXPECT_EQ(dl_b->total_bw, 0ULL);
	int cpus = dl_bw_cpus((int)smp_processor_id());
	int fit = 95 * cpus / 10;
	if (fit + 1 > kMax) {
		printk(KERN_INFO "sched_classes: more CPUs than the case covers\n");
		return;
	}
	for (int i = 0; i <= fit; i++)
		KT_EXPECT(start_thread(&th[i], dl_sleeper, nullptr));
	struct sched_attr a = dl_attr(10 * MS, 100 * MS, 100 * MS);
	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < fit; i++)
			KT_EXPECT_EQ(sched_setattr_nocheck(th[i].task, &a), 0);
		KT_EXPECT_EQ(sched_setattr_nocheck(th[fit].task, &a), -EBUSY);
		// Changing parameters within the room left is admitted.
		struct sched_attr smaller = dl_attr(5 * MS, 100 * MS, 100 * MS);
		KT_EXPECT_EQ(sched_setattr_nocheck(th[0].task, &smaller), 0);
		KT_EXPECT_EQ(sched_setattr_nocheck(th[0].task, &a), 0);
		struct sched_attr normal = {};
		normal.sched_policy = SCHED_NORMAL;
		for (int i = 0; i < fit; i++)
			KT_EXPECT_EQ(sched_setattr_nocheck(th[i].task, &normal), 0);
	}
	KT_EXPECT_EQ(cpu_rq(smp_processor_id())->rd->dl_bw.total_bw, 0ULL);
	for (int i = 0; i <= fit; i++)
		open_gate(&th[i]);
	for (int i = 0; i <= fit; i++)
		wait_done(&th[i]);
}

namespace {

struct dl_run {
	volatile int stop;
	u64 spun;
	u64 took;
	int overran;
};
struct dl_run dlr;

// Spins until it has run 25 ms (counted as fifo_hog counts) or 10 s
// passed.
int dl_hog(void *)
{
	u64 start = sched_clock(), last = start;
	u64 spun = 0;
	while (spun < 25 * MS && last - start < 10000 * MS && !READ_ONCE(dlr.stop)) {
		cpu_relax();
		u64 now = sched_clock();
		if (now - last < kCloseReads)
			spun += now - last;
		last = now;
	}
	dlr.spun = spun;
	dlr.took = last - start;
	dlr.overran = current->dl.dl_overrun;
	return 0;
}

} // namespace

// 10 ms per 100 ms: the task runs at most its budget (and a tick) of each
// period and is throttled until the next, so 25 ms of running take into
// the third period, at least 200 ms less the start-up. Time the host
// holds the machine back only makes that longer; a task never throttled
// would take 25 ms.
KTEST(sched_classes, deadline_throttled_at_budget_end)
{
	struct thread_start h;
	dlr = {};
	KT_EXPECT(start_thread(&h, dl_hog, nullptr));
	struct sched_attr a = dl_attr(10 * MS, 100 * MS, 100 * MS);
	a.sched_flags = SCHED_FLAG_DL_OVERRUN;
	KT_EXPECT_EQ(sched_setattr_nocheck(h.task, &a), 0);
	open_gate(&h);
	wait_done(&h);
	printk(KERN_INFO "sched_classes: deadline task ran %llu us in %llu ms\n",
	       (unsigned long long)(dlr.spun / 1000), (unsigned long long)(dlr.took / MS));
	KT_EXPECT(dlr.spun >= 25 * MS);
	KT_EXPECT(dlr.took >= 180 * MS);
	KT_EXPECT(dlr.overran);
}


// Every possible CPU's reclaim values follow a new real-time runtime, not
// only the first CPU of each root domain.
KTEST(sched_classes, rt_runtime_write_refreshes_every_cpu)
{
	if (nr_cpu_ids < 2)
		printk(KERN_INFO "sched_classes: one possible CPU; the refresh of the others is not shown\n");
	KT_EXPECT_EQ(write_rt_runtime(900000), 0);
	u64 extra = to_ratio(1000000ULL * 1000, 900000ULL * 1000);
	u64 ratio = to_ratio(900000ULL * 1000, 1000000ULL * 1000) >> (BW_SHIFT - RATIO_SHIFT);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		KT_EXPECT_EQ(cpu_rq(cpu)->dl.extra_bw, extra);
		KT_EXPECT_EQ(cpu_rq(cpu)->dl.bw_ratio, ratio);
		KT_EXPECT_EQ(cpu_rq(cpu)->rt.rt_runtime, 900000ULL * 1000);
	}
	KT_EXPECT_EQ(cpu_rq(smp_processor_id())->rd->dl_bw.bw, to_ratio(1000000ULL * 1000, 900000ULL * 1000));

	// A runtime above the period is refused and changes nothing.
	KT_EXPECT_EQ(write_rt_runtime(2000000), -EINVAL);
	KT_EXPECT_EQ(sysctl_sched_rt_runtime, 900000);

	KT_EXPECT_EQ(write_rt_runtime(950000), 0);
	for_each_possible_cpu(cpu)
		KT_EXPECT_EQ(cpu_rq(cpu)->dl.extra_bw, to_ratio(1000000ULL * 1000, 950000ULL * 1000));
}

// Dropping the pin around a pull keeps a clock that was updated before:
// the classes read rq_clock after their balance callbacks.
KTEST(sched_classes, repin_keeps_updated_clock)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	rq_unpin_lock(rq, &rf);
	rq_repin_lock(rq, &rf);
	KT_EXPECT(rq->clock_update_flags & RQCF_UPDATED);
	rq_unlock_irqrestore(rq, &rf);
}

// A migration-disable section nests; a switch-out inside it pins cpus_ptr
// to this CPU, and the outermost enable restores the task's own set.
KTEST(sched_classes, migration_disable_pins_until_enabled)
{
	struct task_struct *p = current;
	unsigned int pinned = this_rq()->nr_pinned;
	migrate_disable();
	migrate_disable();
	KT_EXPECT_EQ(p->migration_disabled, 2);
	msleep(2);
	KT_EXPECT(p->cpus_ptr == cpumask_of(task_cpu(p)));
	KT_EXPECT_EQ(task_rq(p)->nr_pinned, pinned + 1);
	migrate_enable();
	KT_EXPECT(p->cpus_ptr == cpumask_of(task_cpu(p)));
	migrate_enable();
	KT_EXPECT_EQ(p->migration_disabled, 0);
	KT_EXPECT(p->cpus_ptr == task_cpus_mask(p));
	KT_EXPECT_EQ(this_rq()->nr_pinned, pinned);
}

namespace {

unsigned int other_online_cpu(unsigned int cpu)
{
	unsigned int c;
	for_each_cpu(c, cpu_online_mask)
		if (c != cpu)
			return c;
	return cpu;
}

struct affine_run {
	volatile int stop;
	volatile int section;  // 1 while the thread is inside its section
	unsigned int cpu_in_section;
	unsigned int cpu_after;
};
struct affine_run ar;

int affine_spin(void *)
{
	while (!READ_ONCE(ar.stop))
		cpu_relax();
	return 0;
}

int affine_section(void *)
{
	migrate_disable();
	ar.cpu_in_section = smp_processor_id();
	WRITE_ONCE(ar.section, 1);
	while (!READ_ONCE(ar.stop))
		msleep(1);
	WRITE_ONCE(ar.section, 0);
	migrate_enable();
	ar.cpu_after = smp_processor_id();
	return 0;
}

} // namespace

KTEST(sched_classes, allowed_set_changes)
{
	struct thread_start th;
	ar = {};
	KT_EXPECT(start_thread(&th, affine_spin, nullptr));
	struct task_struct *p = th.task;
	struct cpumask mask;

	// The same set again moves nothing.
	cpumask_copy(&mask, task_cpus_mask(p));
	KT_EXPECT_EQ(set_cpus_allowed_ptr(p, &mask), 0);
	// No valid CPU: refused.
	cpumask_clear(&mask);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(p, &mask), -EINVAL);
	KT_EXPECT_EQ(sched_setaffinity(task_pid_nr(p), &mask), -EINVAL);
	// The reported set is the allowed set among the active CPUs.
	KT_EXPECT_EQ(sched_getaffinity(task_pid_nr(p), &mask), 0);
	KT_EXPECT(cpumask_equal(&mask, cpu_active_mask));
	KT_EXPECT_EQ(sched_getaffinity(-5, &mask), -ESRCH);
	cpumask_copy(&mask, cpumask_of(smp_processor_id()));
	KT_EXPECT_EQ(sched_setaffinity(task_pid_nr(p), &mask), 0);
	KT_EXPECT_EQ(p->nr_cpus_allowed, 1);
	// A task whose set user space may not change.
	p->flags |= PFL_NO_SETAFFINITY;
	KT_EXPECT_EQ(sched_setaffinity(task_pid_nr(p), cpu_possible_mask), -EINVAL);
	p->flags &= ~PFL_NO_SETAFFINITY;
	open_gate(&th);

	if (num_online_cpus() < 2) {
		printk(KERN_INFO "sched_classes: one CPU online; moving a running thread is not shown\n");
	} else {
		// A running thread moves before the change returns.
		unsigned int other = other_online_cpu(smp_processor_id());
		KT_EXPECT_EQ(set_cpus_allowed_ptr(p, cpumask_of(other)), 0);
		KT_EXPECT_EQ(task_cpu(p), other);
	}
	WRITE_ONCE(ar.stop, 1);
	wait_done(&th);

	if (num_online_cpus() < 2) {
		printk(KERN_INFO "sched_classes: one CPU online; a migration-disabled thread's move is not shown\n");
		return;
	}
	ar = {};
	KT_EXPECT(start_thread(&th, affine_section, nullptr));
	open_gate(&th);
	while (!READ_ONCE(ar.section))
		msleep(1);
	unsigned int other = other_online_cpu(ar.cpu_in_section);
	WRITE_ONCE(ar.stop, 1);
	// Returns only once the thread left its section and moved.
	KT_EXPECT_EQ(set_cpus_allowed_ptr(th.task, cpumask_of(other)), 0);
	KT_EXPECT(!READ_ONCE(ar.section));
	wait_done(&th);
	KT_EXPECT_EQ(ar.cpu_after, other);
}

namespace {

// The calling thread runs a bare address space record for the duration:
// membarrier reads only its registration state and user count.
struct borrowed_mm {
	struct mm_struct *mm;
	struct mm_struct *saved;
	borrowed_mm()
	{
		// The record ends in a CPU bitmap sized at run time.
		static char storage[sizeof(struct mm_struct) + 256] __aligned(64);
		__builtin_memset(storage, 0, sizeof(storage));
		mm = (struct mm_struct *)storage;
		atomic_set(&mm->mm_users, 1);
		// A switch back to this task loads these tables: the kernel's.
		mm->pgd = init_mm.pgd;
		saved = current->mm;
		current->mm = mm;
	}
	~borrowed_mm()
	{
		current->mm = saved;
		membarrier_update_current_mm(saved);
	}
};

} // namespace

KTEST(sched_classes, membarrier_commands)
{
	const struct {
		int cmd;
		unsigned int flags;
		long ret;
	} plain[] = {
		{MEMBARRIER_CMD_QUERY, 0, 0x1ff},
		{MEMBARRIER_CMD_QUERY, 1, -EINVAL},
		{3, 0, -EINVAL},
		{1 << 10, 0, -EINVAL},
		{MEMBARRIER_CMD_PRIVATE_EXPEDITED, 1, -EINVAL},
		{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 2, -EINVAL},
		{MEMBARRIER_CMD_GLOBAL, 0, 0},
		{MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0},
	};
	for (auto &c : plain)
		KT_EXPECT_EQ(__do_sys_membarrier(c.cmd, c.flags, 0), c.ret);

	borrowed_mm b;
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0), -EPERM);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0), 0);
	KT_EXPECT_EQ(atomic_read(&b.mm->membarrier_state), 0x03);
	// The copy is spread before the ready bit is set.
	KT_EXPECT_EQ(this_rq()->membarrier_state, 0x02);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0), 0);
	// Each variant needs its own registration.
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0), -EPERM);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0), 0);
	// Serialises this CPU too, even for a lone thread.
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0), 0);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 1, 100000), -EPERM);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ, 0, 0), 0);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 1, 100000), 0);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0), 0);
	KT_EXPECT_EQ(atomic_read(&b.mm->membarrier_state), 0xff);
	// Exec starts the registrations afresh.
	membarrier_exec_mmap(b.mm);
	KT_EXPECT_EQ(this_rq()->membarrier_state, 0);
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0), -EPERM);
}

KTEST(sched_classes, state_letters_and_dumps)
{
	static struct task_struct fake;
	const struct {
		unsigned int state;
		int exit_state;
		char letter;
	} cases[] = {
		{TS_RUNNING, 0, 'R'},	     {TS_INTERRUPTIBLE, 0, 'S'},	   {TS_UNINTERRUPTIBLE, 0, 'D'},
		{TS_STOPPED, 0, 'T'},	     {TS_TRACED, 0, 't'},		   {TS_RUNNING, 0x10, 'X'},
		{TS_RUNNING, 0x20, 'Z'},     {TS_PARKED, 0, 'P'},		   {TS_IDLE, 0, 'I'},
		{TASK_RTLOCK_WAIT, 0, 'D'},  {TS_FROZEN | TS_INTERRUPTIBLE, 0, 'D'},
	};
	for (auto &c : cases) {
		fake.__state = c.state;
		fake.exit_state = c.exit_state;
		KT_EXPECT_EQ(task_state_to_char(&fake), c.letter);
	}
	// The listings run to their end on the live task list.
	show_state_filter(TS_UNINTERRUPTIBLE);
	sched_show_task(current);
	sysrq_sched_debug_show();
}

namespace {

int write_schedstats(const char *text)
{
	char buf[8];
	strscpy(buf, text, sizeof(buf));
	size_t len = strlen(buf);
	loff_t pos = 0;
	struct ctl_table table = {
		.procname = "sched_schedstats",
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.proc_handler = sysctl_schedstats,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	};
	return sysctl_schedstats(&table, 1, buf, &len, &pos);
}

} // namespace

KTEST(sched_classes, schedstats_switch)
{
	bool was = schedstat_enabled();
	KT_EXPECT_EQ(write_schedstats("1\n"), 0);
	KT_EXPECT(schedstat_enabled());
	KT_EXPECT(write_schedstats("2\n") < 0);
	KT_EXPECT(schedstat_enabled());
	KT_EXPECT_EQ(write_schedstats("0\n"), 0);
	KT_EXPECT(!schedstat_enabled());
	set_schedstats(was);
}

namespace {

struct spread {
	volatile int stop;
};
struct spread spr;

int spread_spin(void *)
{
	u64 end = sched_clock() + 2000 * MS;
	while (!READ_ONCE(spr.stop) && sched_clock() < end)
		cpu_relax();
	return 0;
}

} // namespace

// One CPU alone has no domain; a rebuild of the same partition keeps it
// so; with several CPUs, CPU-bound threads started on one CPU spread.
KTEST(sched_classes, domains_and_balancing)
{
	unsigned int cpu = smp_processor_id();
	if (num_active_cpus() == 1) {
		KT_EXPECT(cpu_rq(cpu)->sd == nullptr);
		KT_EXPECT_EQ(per_cpu(sd_llc_size, cpu), 1);
		KT_EXPECT_EQ(per_cpu(sd_llc_id, cpu), (int)cpu);
		partition_sched_domains(1, nullptr, nullptr);
		KT_EXPECT(cpu_rq(cpu)->sd == nullptr);
		KT_EXPECT(cpumask_test_cpu(cpu, cpu_rq(cpu)->rd->span));
		printk(KERN_INFO "sched_classes: one CPU active; spreading threads is not shown\n");
		return;
	}
	KT_EXPECT(cpu_rq(cpu)->sd != nullptr);
	constexpr int kThreads = 4;
	static struct thread_start th[kThreads];
	spr = {};
	// Forked here, so all start on this CPU.
	for (auto &x : th)
		KT_EXPECT(start_thread(&x, spread_spin, nullptr));
	for (auto &x : th)
		open_gate(&x);
	// Balancing runs from the CPUs' ticks, which a busy host holds back:
	// the spread is waited for, up to 10 s.
	struct cpumask used;
	cpumask_clear(&used);
	for (int i = 0; i < 1000 && cpumask_weight(&used) < 2; i++) {
		msleep(10);
		cpumask_clear(&used);
		for (auto &x : th)
			cpumask_set_cpu(task_cpu(x.task), &used);
	}
	WRITE_ONCE(spr.stop, 1);
	for (auto &x : th)
		wait_done(&x);
	KT_EXPECT(cpumask_weight(&used) >= 2);
}
