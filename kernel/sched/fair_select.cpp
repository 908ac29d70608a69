// Choosing the CPU for a fair task that wakes up, forks or execs.
//
// Context: called with the task's pi_lock held and interrupts off (wake-up
// and fork) or with the task running (exec); no run-queue lock is held, so
// everything read about other CPUs may be stale and the answer is a hint
// the core re-checks against the allowed set. Domains are read under RCU.
#include <orvek/jiffies.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/topology.h>
#include <orvek/topology.h>

#include "select_rules.h"
#include "sched.h"

// Scratch mask for the idle scans; only used with interrupts off.
static DEFINE_PER_CPU(cpumask_var_t, select_rq_mask);

static inline bool idle_or_sched_idle(int cpu)
{
	return available_idle_cpu(cpu) || sched_idle_cpu(cpu);
}

// The waker (current) remembers whom it woke last; frequent changes of
// partner mark it as a one-to-many waker. Halved once a second.
static void record_wakee(struct task_struct *p)
{
	if (time_after(jiffies, current->wakee_flip_decay_ts + HZ)) {
		current->wakee_flips >>= 1;
		current->wakee_flip_decay_ts = jiffies;
	}
	if (current->last_wakee != p) {
		current->last_wakee = p;
		current->wakee_flips++;
	}
}

static bool wake_wide(struct task_struct *p)
{
	return wake_wide_rule(current->wakee_flips, p->wakee_flips, (unsigned int)__this_cpu_read(sd_llc_size));
}

static int wake_affine_idle(int this_cpu, int prev_cpu, bool sync)
{
	if (available_idle_cpu(this_cpu) && cpus_share_cache(this_cpu, prev_cpu))
		return available_idle_cpu(prev_cpu) ? prev_cpu : this_cpu;
	if (sync && cpu_rq(this_cpu)->nr_running == 1)
		return this_cpu;
	if (available_idle_cpu(prev_cpu))
		return prev_cpu;
	return nr_cpu_ids;
}

static int wake_affine_weight(struct sched_domain *sd, struct task_struct *p, int this_cpu, int prev_cpu,
			      bool sync)
{
	struct wake_affine_loads w = {};
	w.this_load = cpu_load(cpu_rq(this_cpu));
	w.prev_load = cpu_load(cpu_rq(prev_cpu));
	w.task_load = task_h_load(p);
	w.current_load = sync ? task_h_load(current) : 0;
	w.this_capacity = capacity_of(this_cpu);
	w.prev_capacity = capacity_of(prev_cpu);
	w.imbalance_pct = sd->imbalance_pct;
	w.sync = sync;
	return wake_affine_weight_rule(&w) ? this_cpu : (int)nr_cpu_ids;
}

static int wake_affine(struct sched_domain *sd, struct task_struct *p, int this_cpu, int prev_cpu, bool sync)
{
	int target = (int)nr_cpu_ids;
	if (sched_feat(WA_IDLE))
		target = wake_affine_idle(this_cpu, prev_cpu, sync);
	if (sched_feat(WA_WEIGHT) && target == (int)nr_cpu_ids)
		target = wake_affine_weight(sd, p, this_cpu, prev_cpu, sync);
	return target == this_cpu ? this_cpu : prev_cpu;
}

// Walks the cache's CPUs allowed for p from target + 1 (wrapping) for an
// idle one, within the budget the balancer last computed from the cache's
// utilisation. No hardware-thread topology is known to the scheduler, so
// the whole-core search does not apply. -1 when none was found.
static int select_idle_cpu(struct task_struct *p, struct sched_domain *sd, int target)
{
	struct cpumask *cpus = this_cpu_read(select_rq_mask);
	int nr = INT_MAX;
	unsigned int cpu;

	cpumask_and(cpus, sched_domain_span(sd), p->cpus_ptr);
	if (sched_feat(SIS_UTIL)) {
		struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, target));
		if (sds) {
			nr = READ_ONCE(sds->nr_idle_scan) + 1;
			if (nr == 1)
				return -1;
		}
	}
	for_each_cpu_wrap(cpu, cpus, (unsigned int)target + 1)
	{
		if (!--nr)
			return -1;
		if (idle_or_sched_idle((int)cpu))
			return (int)cpu;
	}
	return -1;
}

static inline bool is_per_cpu_kthread(struct task_struct *p)
{
	return (p->flags & PF_KTHREAD) && p->nr_cpus_allowed == 1;
}

static int select_idle_sibling(struct task_struct *p, int prev, int target)
{
	if (idle_or_sched_idle(target))
		return target;
	if (prev != target && cpus_share_cache(prev, target) && idle_or_sched_idle(prev))
		return prev;
	// A wakee of a per-CPU kernel thread (an I/O completion) stacks on
	// the thread's CPU, which is about to be free again.
	if (is_per_cpu_kthread(current) && in_task() && prev == (int)smp_processor_id() &&
	    this_rq()->nr_running <= 1)
		return prev;
	int recent = p->recent_used_cpu;
	p->recent_used_cpu = prev;
	if (recent != prev && recent != target && recent >= 0 && (unsigned int)recent < nr_cpu_ids &&
	    cpus_share_cache(recent, target) && idle_or_sched_idle(recent) &&
	    cpumask_test_cpu((unsigned int)recent, p->cpus_ptr))
		return recent;
	struct sched_domain *sd = rcu_dereference(per_cpu(sd_llc, target));
	if (!sd)
		return target;
	int i = select_idle_cpu(p, sd, target);
	return i >= 0 ? i : target;
}

// ---- the slow path ----

// Utilisation of cpu's fair queue without p's share where p last ran.
static unsigned long cpu_util_without(int cpu, struct task_struct *p)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	if ((int)task_cpu(p) != cpu || !p->se.avg.last_update_time)
		return cpu_util_cfs(cpu);
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);
	unsigned long tutil = READ_ONCE(p->se.avg.util_avg);
	util = util > tutil ? util - tutil : 0;
	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		if (task_on_rq_queued_raw(p) || current == p) {
			unsigned long test = task_util_est_value(p);
			est = est > test ? est - test : 0;
		}
		util = max(util, est);
	}
	return min(util, cpu_rq(cpu)->cpu_capacity_orig);
}

static void update_sg_wakeup_stats(struct sched_domain *sd, struct sched_group *group,
				   struct sg_wakeup_stats *sgs, struct task_struct *p)
{
	unsigned int i;
	bool ran = p->se.avg.last_update_time != 0;

	*sgs = {};
	for_each_cpu_and(i, sched_group_span(group), p->cpus_ptr)
	{
		struct rq *rq = cpu_rq(i);
		bool here = ran && task_cpu(p) == i;
		unsigned int local = here && task_on_rq_queued_raw(p) ? 1 : 0;
		unsigned long load = cpu_load(rq), runnable = cpu_runnable(rq);
		if (here) {
			u32 l = (u32)load, tl = (u32)task_h_load(p);
			load = l > tl ? l - tl : 0;
			u32 r = (u32)runnable, tr = (u32)p->se.avg.runnable_avg;
			runnable = r > tr ? r - tr : 0;
		}
		sgs->group_load += load;
		sgs->group_util += cpu_util_without((int)i, p);
		sgs->group_runnable += runnable;
		sgs->sum_h_nr_running += rq->cfs.h_nr_running - local;
		unsigned int nr_running = rq->nr_running - local;
		sgs->sum_nr_running += nr_running;
		if (!nr_running && (rq->curr == rq->idle || rq->curr == p) && !rq->ttwu_pending)
			sgs->idle_cpus++;
	}
	sgs->group_capacity = group->sgc->capacity;
	sgs->max_capacity = group->sgc->max_capacity;
	sgs->group_weight = group->group_weight;

	struct sg_lb_stats c = {};
	c.group_capacity = sgs->group_capacity;
	c.group_util = sgs->group_util;
	c.group_runnable = sgs->group_runnable;
	c.sum_nr_running = sgs->sum_nr_running;
	c.sum_h_nr_running = sgs->sum_h_nr_running;
	c.group_weight = sgs->group_weight;
	c.idle_cpus = sgs->idle_cpus;
	c.group_imbalanced = group->sgc->imbalance ? 1 : 0;
	sgs->group_type = group_classify(sd->imbalance_pct, &c);
	if (sgs->group_type == group_fully_busy || sgs->group_type == group_overloaded)
		sgs->avg_load = sgs->group_load * SCHED_CAPACITY_SCALE / sgs->group_capacity;
}

static struct sched_group *find_idlest_group(struct sched_domain *sd, struct task_struct *p, int this_cpu)
{
	struct sched_group *idlest = nullptr, *local = nullptr, *group = sd->groups;
	struct sg_wakeup_stats local_sgs = {}, idlest_sgs = {}, tmp;

	idlest_sgs.avg_load = 4294967295UL;
	idlest_sgs.group_type = group_overloaded;
	do {
		if (!cpumask_intersects(sched_group_span(group), p->cpus_ptr))
			continue;
		bool is_local = cpumask_test_cpu((unsigned int)this_cpu, sched_group_span(group));
		struct sg_wakeup_stats *sgs = is_local ? &local_sgs : &tmp;
		if (is_local)
			local = group;
		update_sg_wakeup_stats(sd, group, sgs, p);
		if (!is_local && idlest_group_better(sgs, &idlest_sgs)) {
			idlest = group;
			idlest_sgs = *sgs;
		}
	} while (group = group->next, group != sd->groups);

	if (!idlest)
		return nullptr;
	if (!local)
		return idlest;
	return idlest_group_wins(&local_sgs, &idlest_sgs, sd->imbalance_pct, sd->flags & SD_NUMA) ? idlest
												     : nullptr;
}

// The idlest CPU of a group: a sched-idle one at once; else the idle one
// that went idle last (its cache is the warmest); else the least loaded.
static int find_idlest_group_cpu(struct sched_group *group, struct task_struct *p, int this_cpu)
{
	unsigned long min_load = ULONG_MAX;
	u64 latest_idle = 0;
	int least_loaded = this_cpu, shallowest = -1;
	unsigned int i;

	if (group->group_weight == 1)
		return (int)cpumask_first(sched_group_span(group));
	for_each_cpu_and(i, sched_group_span(group), p->cpus_ptr)
	{
		struct rq *rq = cpu_rq(i);
		if (sched_idle_cpu((int)i))
			return (int)i;
		if (available_idle_cpu((int)i)) {
			if (shallowest < 0 || rq->idle_stamp > latest_idle) {
				latest_idle = rq->idle_stamp;
				shallowest = (int)i;
			}
		} else if (shallowest < 0) {
			unsigned long load = cpu_load(rq);
			if (load < min_load) {
				min_load = load;
				least_loaded = (int)i;
			}
		}
	}
	return shallowest >= 0 ? shallowest : least_loaded;
}

static int find_idlest_cpu(struct sched_domain *sd, struct task_struct *p, int cpu, int prev_cpu, int sd_flag)
{
	int new_cpu = cpu;

	if (!cpumask_intersects(sched_domain_span(sd), p->cpus_ptr))
		return prev_cpu;
	while (sd) {
		if (!(sd->flags & sd_flag)) {
			sd = sd->child;
			continue;
		}
		struct sched_group *group = find_idlest_group(sd, p, cpu);
		if (!group) {
			sd = sd->child;
			continue;
		}
		new_cpu = find_idlest_group_cpu(group, p, cpu);
		if (new_cpu == cpu) {
			sd = sd->child;
			continue;
		}
		cpu = new_cpu;
		unsigned int weight = sd->span_weight;
		struct sched_domain *tmp;
		sd = nullptr;
		for_each_domain(cpu, tmp)
		{
			if (weight <= tmp->span_weight)
				break;
			if (tmp->flags & sd_flag)
				sd = tmp;
		}
	}
	return new_cpu;
}

extern "C" int select_task_rq_fair(struct task_struct *p, int prev_cpu, int wake_flags)
{
	bool sync = (wake_flags & WKF_SYNC) && !(current->flags & PF_EXITING);
	struct sched_domain *tmp, *sd = nullptr;
	int cpu = smp_processor_id();
	int new_cpu = prev_cpu;
	int want_affine = 0;
	int sd_flag = wake_flags & 0xF;

	if (wake_flags & WKF_TTWU) {
		record_wakee(p);
		want_affine = !wake_wide(p) && cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr);
	}

	rcu_read_lock();
	for_each_domain(cpu, tmp)
	{
		if (want_affine && (tmp->flags & SD_WAKE_AFFINE) &&
		    cpumask_test_cpu((unsigned int)prev_cpu, sched_domain_span(tmp))) {
			if (cpu != prev_cpu)
				new_cpu = wake_affine(tmp, p, cpu, prev_cpu, sync);
			sd = nullptr;
			break;
		}
		if (tmp->flags & sd_flag)
			sd = tmp;
		else if (!want_affine)
			break;
	}
	if (unlikely(sd))
		new_cpu = find_idlest_cpu(sd, p, cpu, prev_cpu, sd_flag);
	else if (wake_flags & WKF_TTWU)
		new_cpu = select_idle_sibling(p, prev_cpu, new_cpu);
	rcu_read_unlock();
	return new_cpu;
}

extern "C" void init_sched_fair_select(void)
{
	unsigned int i;
	for_each_possible_cpu(i)
	{
		zalloc_cpumask_var_node(&per_cpu(select_rq_mask, i), GFP_KERNEL, cpu_to_node((int)i));
	}
}
