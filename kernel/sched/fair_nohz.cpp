// Balancing triggers: the tick raises the scheduler softirq when a CPU's
// next balance is due, and a busy CPU kicks one idle CPU to balance, and to
// decay blocked load, on behalf of every idle CPU whose tick is stopped.
//
// Concurrency: the nohz mask, counters and flags take no lock. The mask
// bits and counts change atomically; has_blocked and needs_update are plain
// stores ordered by full barriers: an entering CPU sets its mask bit before
// the flags, the balancer clears the flags before it scans the mask, so a
// CPU that enters during a scan is either seen or leaves a flag set for
// the next kick. A run queue's nohz_flags change only atomically; the kick
// owns the target's nohz_csd from the first kick bit until its handler
// takes the bits back out.
#include <orvek/cache.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/smp.h>
#include <orvek/topology.h>
#include <orvek/sched/isolation.h>
#include <orvek/sched/topology.h>

#include "sched.h"

// The blocked-load refresh period of idle CPUs, in jiffies (the
// load-average period, 32 ms).
#define LOAD_AVG_PERIOD_JIFFIES 32

struct nohz_state nohz ____cacheline_aligned;

extern "C" void kick_ilb(unsigned int flags)
{
	int this_cpu = (int)smp_processor_id();

	if (flags & NOHZ_BALANCE_KICK)
		WRITE_ONCE(nohz.next_balance, jiffies + 1);

	int ilb_cpu = -1;
	unsigned int cpu;
	for_each_cpu_and(cpu, nohz.idle_cpus_mask, housekeeping_cpumask(HK_TYPE_MISC))
	{
		if ((int)cpu == this_cpu)
			continue;
		if (idle_cpu((int)cpu)) {
			ilb_cpu = (int)cpu;
			break;
		}
	}
	if (ilb_cpu < 0)
		return;

	// A target that already has a kick bit owns its nohz_csd: the pending
	// call takes the new bits with it.
	struct rq *target = cpu_rq(ilb_cpu);
	int old = atomic_fetch_or((int)flags, &target->nohz_flags);
	if (old & NOHZ_KICK_MASK)
		return;
	smp_call_function_single_async(ilb_cpu, &target->nohz_csd);
}

// Whether this CPU runs a fair task with noticeably less capacity than it
// has in its lowest domain (interrupt or real-time time eats into it).
static bool reduced_capacity(struct rq *rq, struct sched_domain *sd)
{
	return rq->cpu_capacity * sd->imbalance_pct < rq->cpu_capacity_orig * 100;
}

static void nohz_balancer_kick(struct rq *rq)
{
	unsigned long now = jiffies;
	unsigned int flags = 0;
	int cpu = rq->cpu;

	if (unlikely(rq->idle_balance))
		return;
	// The first busy tick after an idle period with a stopped tick.
	nohz_balance_exit_idle(rq);

	if (likely(!atomic_read(&nohz.nr_cpus)))
		return;

	if (READ_ONCE(nohz.has_blocked) && time_after(now, READ_ONCE(nohz.next_blocked)))
		flags = NOHZ_BLOCKED_KICK;
	if (time_before(now, READ_ONCE(nohz.next_balance)))
		goto out;
	if (rq->nr_running >= 2) {
		flags = NOHZ_BLOCKED_KICK | NOHZ_BALANCE_KICK;
		goto out;
	}

	rcu_read_lock();
	{
		struct sched_domain *sd = rcu_dereference(rq->sd);
		if (sd && rq->cfs.h_nr_running >= 1 && reduced_capacity(rq, sd)) {
			flags = NOHZ_BLOCKED_KICK | NOHZ_BALANCE_KICK;
			goto unlock;
		}
		// Every CPU has the same capacity and no packing preference here,
		// so only the cache's busy count decides.
		struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, cpu));
		if (sds && atomic_read(&sds->nr_busy_cpus) > 1)
			flags = NOHZ_BLOCKED_KICK | NOHZ_BALANCE_KICK;
	}
unlock:
	rcu_read_unlock();
out:
	if (READ_ONCE(nohz.needs_update))
		flags |= NOHZ_UPDATE_KICK;
	if (flags)
		kick_ilb(flags);
}

// Raises the balancing softirq from the tick; interrupts off.
extern "C" void trigger_load_balance(struct rq *rq)
{
	if (unlikely(!READ_ONCE(rq->sd)) || !cpu_active((unsigned int)rq->cpu))
		return;
	if (time_after_eq(jiffies, rq->next_balance))
		raise_softirq(SCHED_SOFTIRQ);
	nohz_balancer_kick(rq);
}

static void set_cpu_sd_state_busy(int cpu)
{
	rcu_read_lock();
	struct sched_domain *sd = rcu_dereference(per_cpu(sd_llc, cpu));
	if (sd && sd->nohz_idle) {
		sd->nohz_idle = 0;
		atomic_inc(&sd->shared->nr_busy_cpus);
	}
	rcu_read_unlock();
}

static void set_cpu_sd_state_idle(int cpu)
{
	rcu_read_lock();
	struct sched_domain *sd = rcu_dereference(per_cpu(sd_llc, cpu));
	if (sd && !sd->nohz_idle) {
		sd->nohz_idle = 1;
		atomic_dec(&sd->shared->nr_busy_cpus);
	}
	rcu_read_unlock();
}

// On the run queue's own CPU: its first busy tick, or going down. The
// hotplug caller runs in task context, so the tick is kept out while the
// state changes.
extern "C" void nohz_balance_exit_idle(struct rq *rq)
{
	unsigned long flags;

	WARN_ONCE(rq != this_rq(), "rq != this_rq()");
	if (likely(!READ_ONCE(rq->nohz_tick_stopped)))
		return;
	local_irq_save(flags);
	if (rq->nohz_tick_stopped) {
		rq->nohz_tick_stopped = 0;
		cpumask_clear_cpu((unsigned int)rq->cpu, nohz.idle_cpus_mask);
		atomic_dec(&nohz.nr_cpus);
		set_cpu_sd_state_busy(rq->cpu);
	}
	local_irq_restore(flags);
}

// On cpu itself, when the tick of the idle CPU stops.
extern "C" void nohz_balance_enter_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	WARN_ONCE(cpu != (int)smp_processor_id(), "cpu != smp_processor_id()");
	if (!cpu_active((unsigned int)cpu))
		return;
	if (!housekeeping_test_cpu(cpu, HK_TYPE_SCHED))
		return;

	// The CPU may have run fair work since it last decayed its averages.
	WRITE_ONCE(rq->has_blocked_load, 1);
	if (rq->nohz_tick_stopped)
		goto out;
	// A CPU without domains (isolated, or during a rebuild) is left out.
	if (!rcu_access_pointer(rq->sd))
		return;

	rq->nohz_tick_stopped = 1;
	cpumask_set_cpu((unsigned int)cpu, nohz.idle_cpus_mask);
	atomic_inc(&nohz.nr_cpus);
	// Pairs with the barrier of the balancer's scan: the mask bit is seen
	// before the flags set below.
	smp_mb__after_atomic();
	set_cpu_sd_state_idle(cpu);
	WRITE_ONCE(nohz.needs_update, 1);
out:
	WRITE_ONCE(nohz.has_blocked, 1);
}

// Decays one idle CPU's blocked load; whether some still remains.
static bool update_nohz_stats(struct rq *rq)
{
	unsigned int cpu = (unsigned int)rq->cpu;

	if (!READ_ONCE(rq->has_blocked_load))
		return false;
	if (!cpumask_test_cpu(cpu, nohz.idle_cpus_mask))
		return false;
	if (!time_after(jiffies, READ_ONCE(rq->last_blocked_load_update_tick)))
		return true;
	update_blocked_averages((int)cpu);
	return READ_ONCE(rq->has_blocked_load) != 0;
}

// Balances, and decays blocked load, for every tickless idle CPU, this one
// last. Stops as soon as this CPU gets work.
extern "C" void _nohz_idle_balance(struct rq *this_rq, unsigned int flags)
{
	unsigned long now = jiffies;
	unsigned long next_balance = now + 60 * HZ;
	int update_next_balance = 0;
	int this_cpu = this_rq->cpu;
	bool has_blocked_load = false;
	unsigned int balance_cpu;

	WARN_ONCE((flags & NOHZ_KICK_MASK) == NOHZ_BALANCE_KICK, "(flags & NOHZ_KICK_MASK) == NOHZ_BALANCE_KICK");

	if (flags & NOHZ_BLOCKED_KICK)
		WRITE_ONCE(nohz.has_blocked, 0);
	if (flags & NOHZ_UPDATE_KICK)
		WRITE_ONCE(nohz.needs_update, 0);
	// Pairs with the barrier of entering idle.
	smp_mb();

	for_each_cpu_wrap(balance_cpu, nohz.idle_cpus_mask, (unsigned int)(this_cpu + 1))
	{
		if (!idle_cpu((int)balance_cpu))
			continue;
		// This CPU got work: give the rest back to the next kick.
		if (need_resched() && !idle_cpu(this_cpu)) {
			if (flags & NOHZ_BLOCKED_KICK)
				has_blocked_load = true;
			if (flags & NOHZ_UPDATE_KICK)
				WRITE_ONCE(nohz.needs_update, 1);
			goto abort;
		}

		struct rq *rq = cpu_rq(balance_cpu);
		if (flags & NOHZ_BLOCKED_KICK)
			has_blocked_load |= update_nohz_stats(rq);

		if (time_after_eq(jiffies, rq->next_balance)) {
			struct rq_flags rf;
			rq_lock_irqsave(rq, &rf);
			update_rq_clock(rq);
			rq_unlock_irqrestore(rq, &rf);
			if (flags & NOHZ_BALANCE_KICK)
				rebalance_domains(rq, CPU_IDLE);
		}
		if (time_after(next_balance, rq->next_balance)) {
			next_balance = rq->next_balance;
			update_next_balance = 1;
		}
	}

	if (likely(update_next_balance))
		WRITE_ONCE(nohz.next_balance, next_balance);
	if (flags & NOHZ_BLOCKED_KICK)
		WRITE_ONCE(nohz.next_blocked, now + LOAD_AVG_PERIOD_JIFFIES);
abort:
	if (has_blocked_load)
		WRITE_ONCE(nohz.has_blocked, 1);
}

// From a CPU that got a kick while idle.
static bool nohz_idle_balance(struct rq *this_rq, enum cpu_idle_type idle)
{
	unsigned int flags = this_rq->nohz_idle_balance;

	if (!flags)
		return false;
	this_rq->nohz_idle_balance = 0;
	if (idle != CPU_IDLE)
		return false;
	_nohz_idle_balance(this_rq, flags);
	return true;
}

// New-idle balancing pulled nothing: ask for a blocked-load refresh of the
// tickless CPUs before this one sleeps, unless it will wake soon anyway.
extern "C" void nohz_newidle_balance(struct rq *this_rq)
{
	if (!housekeeping_test_cpu(this_rq->cpu, HK_TYPE_SCHED))
		return;
	if (this_rq->avg_idle < sysctl_sched_migration_cost)
		return;
	if (!READ_ONCE(nohz.has_blocked) || time_before(jiffies, READ_ONCE(nohz.next_blocked)))
		return;
	atomic_fetch_or(NOHZ_NEWIDLE_KICK, &this_rq->nohz_flags);
}

// From the idle loop before the CPU sleeps.
extern "C" void nohz_run_idle_balance(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	int flags = atomic_fetch_andnot(NOHZ_NEWIDLE_KICK, &rq->nohz_flags);

	// A pending softirq kick does the refresh itself.
	if (flags == NOHZ_NEWIDLE_KICK && !need_resched())
		_nohz_idle_balance(rq, NOHZ_BLOCKED_KICK);
}

// The SCHED_SOFTIRQ handler.
static void run_rebalance_domains(struct softirq_action *h)
{
	(void)h;
	struct rq *this_rq = this_rq();
	enum cpu_idle_type idle = this_rq->idle_balance ? CPU_IDLE : CPU_NOT_IDLE;

	if (nohz_idle_balance(this_rq, idle))
		return;
	update_blocked_averages(this_rq->cpu);
	rebalance_domains(this_rq, idle);
}

extern "C" void init_sched_fair_nohz(void)
{
	open_softirq(SCHED_SOFTIRQ, run_rebalance_domains);
	nohz.next_balance = jiffies;
	nohz.next_blocked = jiffies;
	zalloc_cpumask_var(&nohz.idle_cpus_mask, GFP_NOWAIT);
}
