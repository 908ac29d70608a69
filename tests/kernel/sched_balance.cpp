// Placement of fair tasks across CPUs: busy threads spread to one per CPU,
// a waking task takes an idle CPU of its cache when its last CPU is busy,
// and a task pinned to one CPU never runs anywhere else. Needs two or more
// CPUs: the boot tests run it under -smp.
#include <orvek/delay.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/topology.h>

#include "../../kernel/sched/sched.h"

namespace {

constexpr int kMaxThreads = 16;

int spin(void *)
{
	while (!kthread_should_stop())
		cpu_relax();
	return 0;
}

struct task_struct *start_spinner(int cpu)
{
	struct task_struct *k = kthread_create(spin, nullptr, "balance-spin");
	if (IS_ERR(k))
		return nullptr;
	if (cpu >= 0)
		kthread_bind(k, (unsigned int)cpu);
	else
		set_cpus_allowed_ptr(k, cpu_online_mask);
	wake_up_process(k);
	return k;
}

void stop_all(struct task_struct **k, int n)
{
	for (int i = 0; i < n; i++)
		if (k[i])
			kthread_stop(k[i]);
}

// Whether the threads sit on pairwise different CPUs.
bool spread(struct task_struct **k, int n)
{
	unsigned long seen = 0;
	for (int i = 0; i < n; i++) {
		unsigned long bit = 1UL << task_cpu(k[i]);
		if (seen & bit)
			return false;
		seen |= bit;
	}
	return true;
}

} // namespace

KTEST(sched_balance, busy_threads_spread_one_per_cpu)
{
	int n = min_t(int, (int)num_online_cpus(), kMaxThreads);
	struct task_struct *k[kMaxThreads] = {};
	for (int i = 0; i < n; i++) {
		k[i] = start_spinner(-1);
		KT_EXPECT(k[i] != nullptr);
	}
	// Spread must hold for a whole settle window, reached within 5 s.
	unsigned long start = jiffies, settled = 0;
	while (time_before(jiffies, start + 5 * HZ)) {
		if (spread(k, n)) {
			if (!settled)
				settled = jiffies;
			else if (time_after_eq(jiffies, settled + HZ / 10))
				break;
		} else {
			settled = 0;
		}
		msleep(5);
	}
	KT_EXPECT(settled != 0 && spread(k, n));
	for (int i = 0; i < n; i++)
		printk(KERN_INFO "sched_balance: thread %d on CPU %u\n", i, task_cpu(k[i]));
	printk(KERN_INFO "sched_balance: %d threads spread after %lu jiffies\n", n,
	       settled ? settled - start : 0UL);
	stop_all(k, n);
}

namespace {

struct sleeper {
	volatile int gate;
	volatile int ready;
};

int gated_sleeper(void *data)
{
	struct sleeper *s = (struct sleeper *)data;
	set_cpus_allowed_ptr(current, cpumask_of(0));
	WRITE_ONCE(s->ready, 1);
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

// Wakes a task whose last CPU, 0, is kept busy by this thread and a
// spinner, with the cache's idle-scan budget set to budget; the CPU the
// wake-up chose.
unsigned int place_wakee(struct ktest *t, int budget)
{
	static struct sleeper s;
	s = {};
	struct task_struct *p = kthread_run(gated_sleeper, &s, "balance-wakee");
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return 0;
	while (!READ_ONCE(s.ready) || task_on_rq_queued(p) || task_state(p) == TS_RUNNING)
		msleep(1);
	KT_EXPECT_EQ(task_cpu(p), 0u);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(p, cpu_online_mask), 0);
	// No idle CPU remembered from an earlier wake-up either.
	p->recent_used_cpu = 0;

	// The budget is the balancer's estimate and may still be stale from
	// earlier load (an idle CPU whose tick stopped does not refresh it):
	// set it so that only the selection is tested.
	rcu_read_lock();
	struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, 0));
	if (sds)
		WRITE_ONCE(sds->nr_idle_scan, budget);
	rcu_read_unlock();

	wake_up_process(p);
	unsigned int woke_on = task_cpu(p);
	kthread_stop(p);
	return woke_on;
}

} // namespace

KTEST(sched_balance, wakee_of_busy_cpu_takes_idle_cache_sibling)
{
	if (num_online_cpus() < 2 || !cpus_share_cache(0, 1))
		return;
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);
	struct task_struct *hog = start_spinner(0);
	KT_EXPECT(hog != nullptr);
	msleep(100);

	const struct {
		int budget;  // -1: the whole cache
		bool moves;
	} cases[] = {
		{-1, true},
		// An overloaded cache is not scanned: the wakee stays put.
		{0, false},
	};
	for (auto &c : cases) {
		int budget = c.budget < 0 ? per_cpu(sd_llc_size, 0) : c.budget;
		unsigned int woke_on = place_wakee(t, budget);
		printk(KERN_INFO "sched_balance: scan budget %d: wakee of busy CPU 0 placed on CPU %u\n", budget,
		       woke_on);
		KT_EXPECT_EQ(woke_on != 0, c.moves);
	}

	kthread_stop(hog);
	set_cpus_allowed_ptr(current, &saved);
}

namespace {

struct pinned_probe {
	unsigned int cpu;
	volatile int wrong;
	volatile int rounds;
};

int pinned_worker(void *data)
{
	struct pinned_probe *pr = (struct pinned_probe *)data;
	while (!kthread_should_stop()) {
		if (smp_processor_id() != pr->cpu)
			WRITE_ONCE(pr->wrong, pr->wrong + 1);
		WRITE_ONCE(pr->rounds, pr->rounds + 1);
		// Half busy: every wake-up goes through CPU selection again.
		udelay(1000);
		msleep(1);
	}
	return 0;
}

} // namespace

KTEST(sched_balance, pinned_thread_never_moves)
{
	int n = min_t(int, 2 * (int)num_online_cpus(), kMaxThreads);
	struct task_struct *k[kMaxThreads] = {};
	static struct pinned_probe pr;
	pr = {};
	pr.cpu = num_online_cpus() - 1;
	struct task_struct *w = kthread_create(pinned_worker, &pr, "balance-pinned");
	KT_EXPECT(!IS_ERR(w));
	kthread_bind(w, pr.cpu);
	wake_up_process(w);
	// More busy threads than CPUs keep the balancer moving tasks.
	for (int i = 0; i < n; i++)
		k[i] = start_spinner(-1);
	msleep(1000);
	stop_all(k, n);
	kthread_stop(w);
	KT_EXPECT(pr.rounds > 10);
	KT_EXPECT_EQ(pr.wrong, 0);
}

namespace {

// A real-time thread that keeps its CPU busy for 300 ms, then sleeps.
int rt_burst(void *data)
{
	volatile int *done = (volatile int *)data;
	// Timed by the tick: the speed of the calibrated delay loop under
	// an emulator is anything but steady.
	unsigned long end = jiffies + msecs_to_jiffies(300);
	while (time_before(jiffies, end))
		cpu_relax();
	WRITE_ONCE(*done, 1);
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

unsigned int pushes_total(void)
{
	unsigned int n = 0, cpu;
	struct sched_domain *sd;
	rcu_read_lock();
	for_each_online_cpu(cpu)
	{
		for_each_domain((int)cpu, sd)
			n += READ_ONCE(sd->alb_pushed);
	}
	rcu_read_unlock();
	return n;
}

} // namespace

namespace {

// One squeeze: a real-time burst on the busy CPU, then a lone fair thread
// there, unpinned. True when the stopper pushed it to another CPU.
bool squeeze_and_push(struct ktest *t, unsigned int busy)
{
	static volatile int rt_done;
	rt_done = 0;
	struct task_struct *rt = kthread_create(rt_burst, (void *)&rt_done, "balance-rt");
	KT_EXPECT(!IS_ERR(rt));
	if (IS_ERR(rt))
		return false;
	kthread_bind(rt, busy);
	struct sched_param sp = {.sched_priority = 10};
	KT_EXPECT_EQ(sched_setscheduler_nocheck(rt, SCHED_FIFO, &sp), 0);

	struct task_struct *f = kthread_create(spin, nullptr, "balance-lone");
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f)) {
		kthread_stop(rt);
		return false;
	}
	kthread_bind(f, busy);
	wake_up_process(rt);
	while (!READ_ONCE(rt_done))
		msleep(1);
	while (task_on_rq_queued(rt))
		msleep(1);
	// The fair thread starts only now: pinned and queued behind the
	// real-time one, it would have made every pull of the other CPUs
	// fail as all-pinned and stretch their balance intervals far past
	// the time the squeeze lasts. It runs alone, so only a push by the
	// stopper can move it, and the real-time load's trace keeps the
	// CPU's capacity reduced for a while.
	wake_up_process(f);
	while (!task_on_cpu(f))
		msleep(1);
	unsigned int pushes = pushes_total();
	KT_EXPECT_EQ(set_cpus_allowed_ptr(f, cpu_online_mask), 0);

	unsigned long start = jiffies;
	while (task_cpu(f) == busy && time_before(jiffies, start + HZ))
		msleep(1);
	unsigned int left = task_cpu(f);
	unsigned int pushed = pushes_total() - pushes;
	printk(KERN_INFO "sched_balance: lone task left CPU %u for %u after %lu jiffies, %u pushes\n", busy,
	       left, jiffies - start, pushed);
	kthread_stop(f);
	kthread_stop(rt);
	return left != busy && pushed > 0;
}

} // namespace

KTEST(sched_balance, active_push_frees_a_cpu_squeezed_by_real_time_work)
{
	if (num_online_cpus() < 2)
		return;
	// The real-time load's trace decays with the emulator's clock: when the
	// host stalls the guest for a large part of the burst, the squeeze is
	// too short to count. A few tries tell a push that never happens from
	// one squeeze that did not take.
	bool pushed = false;
	for (int attempt = 0; attempt < 3 && !pushed; attempt++)
		pushed = squeeze_and_push(t, num_online_cpus() - 1);
	KT_EXPECT(pushed);
}
