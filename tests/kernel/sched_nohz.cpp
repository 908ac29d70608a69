// Idle balancing for CPUs whose tick is stopped: the bookkeeping of
// entering and leaving the tickless set, and a busy CPU kicking an idle
// one to decay blocked load and balance on behalf of the tickless CPUs.
// Needs two or more CPUs: the boot test runs it under -smp 4.
//
// The tick never stops yet, so the tests put idle CPUs into the tickless
// set themselves, from a cross-CPU call that interrupts their idle loop
// (where the tick code will do it). An idle CPU's own ticks keep it there;
// its first busy tick takes it out.
#include <orvek/delay.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/topology.h>
#include <orvek/smp.h>

#include "../../kernel/sched/sched.h"

namespace {

struct nohz_view {
	bool in_mask;
	int nr_cpus;
	int nr_busy;  // of the CPU's cache
	unsigned int stopped;
};

nohz_view read_view(int cpu)
{
	nohz_view v = {};
	v.in_mask = cpumask_test_cpu((unsigned int)cpu, nohz.idle_cpus_mask);
	v.nr_cpus = atomic_read(&nohz.nr_cpus);
	rcu_read_lock();
	struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, cpu));
	v.nr_busy = sds ? atomic_read(&sds->nr_busy_cpus) : -1;
	rcu_read_unlock();
	v.stopped = cpu_rq(cpu)->nohz_tick_stopped;
	return v;
}

enum step_kind { ENTER, EXIT };

struct bookkeeping {
	nohz_view before;
	nohz_view after[3];
	bool flags_set;
};

// Runs on the CPU itself with interrupts off, so that no tick of its own
// changes the state between the steps.
void enter_exit_steps(void *data)
{
	struct bookkeeping *b = (struct bookkeeping *)data;
	int cpu = (int)smp_processor_id();
	static const step_kind steps[] = {ENTER, ENTER, EXIT};

	nohz_balance_exit_idle(this_rq());
	b->before = read_view(cpu);
	WRITE_ONCE(nohz.has_blocked, 0);
	WRITE_ONCE(nohz.needs_update, 0);
	for (unsigned int i = 0; i < ARRAY_SIZE(steps); i++) {
		if (steps[i] == ENTER)
			nohz_balance_enter_idle(cpu);
		else
			nohz_balance_exit_idle(this_rq());
		b->after[i] = read_view(cpu);
		if (i == 0)
			b->flags_set = READ_ONCE(nohz.has_blocked) && READ_ONCE(nohz.needs_update) &&
				       READ_ONCE(cpu_rq(cpu)->has_blocked_load);
	}
}

// From the cross-CPU call: an idle CPU joins the tickless set.
void enter_if_idle(void *)
{
	int cpu = (int)smp_processor_id();
	if (idle_cpu(cpu))
		nohz_balance_enter_idle(cpu);
}

void leave(void *)
{
	nohz_balance_exit_idle(this_rq());
}

int spin(void *)
{
	while (!kthread_should_stop())
		cpu_relax();
	return 0;
}

// Busy until *done, then asleep: a sleeping task's load stays on its CPU
// as blocked load (an exiting one would take it along).
int spin_then_sleep(void *data)
{
	volatile int *done = (volatile int *)data;
	while (!*done)
		cpu_relax();
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

struct task_struct *start_bound(int (*fn)(void *), void *data, unsigned int cpu)
{
	struct task_struct *k = kthread_create(fn, data, "nohz-spin");
	if (IS_ERR(k))
		return nullptr;
	kthread_bind(k, cpu);
	wake_up_process(k);
	return k;
}

// Puts every idle CPU but 0 that is not yet tickless into the set.
void make_idle_cpus_tickless(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (cpu == 0 || cpumask_test_cpu(cpu, nohz.idle_cpus_mask))
			continue;
		if (idle_cpu((int)cpu))
			smp_call_function_single((int)cpu, enter_if_idle, nullptr, 1);
	}
}

void leave_all(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (cpu != 0)
			smp_call_function_single((int)cpu, leave, nullptr, 1);
	}
}

// Whether an idle CPU other than 0 is in the tickless set.
bool idle_tickless_cpu(void)
{
	unsigned int cpu;
	for_each_cpu(cpu, nohz.idle_cpus_mask)
	{
		if (cpu != 0 && idle_cpu((int)cpu))
			return true;
	}
	return false;
}

// Sets a balance-kick bit on every CPU but 0 while no kick is in flight
// to it. Until release_kicks no kick can be sent to those CPUs and none
// of them balances for others: every kicker finds a bit already set.
void hold_kicks(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (cpu == 0)
			continue;
		atomic_t *f = &cpu_rq(cpu)->nohz_flags;
		// A kick in flight takes the bit along; its handler clears them.
		while (atomic_fetch_or(NOHZ_BALANCE_KICK, f) & NOHZ_KICK_MASK) {
			while (atomic_read(f) & NOHZ_KICK_MASK)
				cpu_relax();
		}
	}
}

void release_kicks(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (cpu != 0)
			atomic_fetch_andnot(NOHZ_KICK_MASK, &cpu_rq(cpu)->nohz_flags);
	}
}

} // namespace

KTEST(sched_nohz, enter_and_exit_count_each_cpu_once)
{
	if (num_online_cpus() < 2)
		return;
	static struct bookkeeping b;
	b = {};
	KT_EXPECT_EQ(smp_call_function_single(1, enter_exit_steps, &b, 1), 0);

	// Entering twice counts once; leaving restores the counts.
	const struct {
		bool in_mask;
		int nr_cpus_delta;
		int nr_busy_delta;
		unsigned int stopped;
	} expect[] = {
		{true, 1, -1, 1},
		{true, 1, -1, 1},
		{false, 0, 0, 0},
	};
	for (unsigned int i = 0; i < ARRAY_SIZE(expect); i++) {
		KT_EXPECT_EQ(b.after[i].in_mask, expect[i].in_mask);
		KT_EXPECT_EQ(b.after[i].nr_cpus - b.before.nr_cpus, expect[i].nr_cpus_delta);
		KT_EXPECT_EQ(b.after[i].nr_busy - b.before.nr_busy, expect[i].nr_busy_delta);
		KT_EXPECT_EQ(b.after[i].stopped, expect[i].stopped);
	}
	KT_EXPECT(b.flags_set);
}

KTEST(sched_nohz, busy_cpu_kicks_balancer_and_blocked_load_decays)
{
	if (num_online_cpus() < 2)
		return;
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);

	// Fair work on CPU 1 leaves blocked load behind when it sleeps.
	static volatile int done;
	done = 0;
	struct task_struct *k = start_bound(spin_then_sleep, (void *)&done, 1);
	KT_EXPECT(k != nullptr);
	if (!k) {
		set_cpus_allowed_ptr(current, &saved);
		return;
	}
	msleep(100);
	done = 1;
	while (task_on_rq_queued(k))
		msleep(1);
	unsigned long util = READ_ONCE(cpu_rq(1)->cfs.avg.util_avg);
	KT_EXPECT(util > 0);

	// Two runnable tasks on CPU 0: its ticks kick an idle tickless CPU.
	// Only the balancer working for the tickless CPUs moves next_blocked.
	unsigned long next_blocked = READ_ONCE(nohz.next_blocked);
	struct task_struct *hog = start_bound(spin, nullptr, 0);
	KT_EXPECT(hog != nullptr);
	unsigned long start = jiffies;
	bool kicked = false, decayed = false;
	while (time_before(jiffies, start + 10 * HZ) && !(kicked && decayed)) {
		// Other work may run on a tickless CPU and take it out again.
		make_idle_cpus_tickless();
		kicked = READ_ONCE(nohz.next_blocked) != next_blocked;
		// Other work may still run on CPU 1 now and then: half is enough.
		decayed = READ_ONCE(cpu_rq(1)->cfs.avg.util_avg) * 2 < util;
		udelay(500);
	}
	printk(KERN_INFO "sched_nohz: kicked %d, CPU 1 utilisation %lu -> %lu after %lu jiffies\n", kicked, util,
	       READ_ONCE(cpu_rq(1)->cfs.avg.util_avg), jiffies - start);
	KT_EXPECT(kicked);
	KT_EXPECT(decayed);
	kthread_stop(hog);
	kthread_stop(k);

	leave_all();
	set_cpus_allowed_ptr(current, &saved);
}

// A target whose kick is still pending gets the new bits, but no second
// cross-CPU call: none runs its handler, which would clear the held bit.
KTEST(sched_nohz, kick_while_one_is_pending_sends_no_second_call)
{
	if (num_online_cpus() < 2)
		return;
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);

	hold_kicks();
	bool target_got = false;
	for (int tries = 0; tries < 200 && !target_got; tries++) {
		make_idle_cpus_tickless();
		unsigned long flags;
		local_irq_save(flags);
		kick_ilb(NOHZ_BLOCKED_KICK);
		local_irq_restore(flags);
		unsigned int cpu;
		for_each_online_cpu(cpu)
		{
			if (cpu != 0 && (atomic_read(&cpu_rq(cpu)->nohz_flags) & NOHZ_BLOCKED_KICK))
				target_got = true;
		}
		if (!target_got)
			msleep(5);
	}
	msleep(20);
	bool all_held = true;
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (cpu != 0 && !(atomic_read(&cpu_rq(cpu)->nohz_flags) & NOHZ_BALANCE_KICK))
			all_held = false;
	}
	release_kicks();
	leave_all();
	set_cpus_allowed_ptr(current, &saved);
	KT_EXPECT(target_got);
	KT_EXPECT(all_held);
}

// The balancer's own CPU gets work: the walk stops before it decays
// anything, and the flags stay set for the next kick.
KTEST(sched_nohz, balancer_that_gets_work_stops_and_keeps_flags)
{
	if (num_online_cpus() < 2)
		return;
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);

	hold_kicks();
	bool reached = false;
	int has_blocked = 0, needs_update = 0;
	unsigned long next_blocked = 0, next_blocked_after = 0;
	for (int tries = 0; tries < 200 && !reached; tries++) {
		make_idle_cpus_tickless();
		unsigned long flags;
		local_irq_save(flags);
		if (idle_tickless_cpu()) {
			WRITE_ONCE(nohz.has_blocked, 0);
			next_blocked = READ_ONCE(nohz.next_blocked);
			set_tsk_need_resched(current);
			_nohz_idle_balance(this_rq(), NOHZ_BLOCKED_KICK | NOHZ_UPDATE_KICK);
			has_blocked = READ_ONCE(nohz.has_blocked);
			needs_update = READ_ONCE(nohz.needs_update);
			next_blocked_after = READ_ONCE(nohz.next_blocked);
			reached = true;
		}
		local_irq_restore(flags);
		if (reached)
			schedule();
		else
			msleep(5);
	}
	release_kicks();
	leave_all();
	set_cpus_allowed_ptr(current, &saved);
	KT_EXPECT(reached);
	KT_EXPECT_EQ(has_blocked, 1);
	KT_EXPECT_EQ(needs_update, 1);
	KT_EXPECT_EQ(next_blocked_after, next_blocked);
}
