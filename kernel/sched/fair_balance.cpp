// Load balancing of fair tasks over the scheduling domains: the periodic
// pass from the scheduler softirq.
//
// Context: load_balance runs with interrupts enabled and no run-queue lock
// held; it takes the busiest run queue's lock to detach tasks and this
// CPU's lock to attach them. Domains are read under RCU.
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/prandom.h>
#include <orvek/topology.h>
#include <orvek/sched/isolation.h>
#include <orvek/sched/topology.h>

#include "balance_rules.h"
#include "select_rules.h"
#include "sched.h"

extern "C" {
unsigned int sysctl_sched_nr_migrate = 32;
}

static DEFINE_PER_CPU(cpumask_var_t, load_balance_mask);
static DEFINE_SPINLOCK(balancing);
// Jiffies; 100 per online CPU once they are counted.
static unsigned long max_load_balance_interval = HZ / 10;

#define LBF_ALL_PINNED 0x01
#define LBF_NEED_BREAK 0x02
#define LBF_DST_PINNED 0x04
#define LBF_SOME_PINNED 0x08
#define LBF_ACTIVE 0x10

struct lb_env {
	struct sched_domain *sd;
	struct rq *src_rq;
	int src_cpu;
	int dst_cpu;
	struct rq *dst_rq;
	struct cpumask *dst_grpmask;
	int new_dst_cpu;
	enum cpu_idle_type idle;
	long imbalance;
	struct cpumask *cpus;
	unsigned int flags;
	unsigned int loop;
	unsigned int loop_break;
	unsigned int loop_max;
	enum migration_type migration_type;
	struct list_head tasks;
};

// ---- moving tasks ----
static int task_hot(struct task_struct *p, struct lb_env *env)
{
	if (p->sched_class != &fair_sched_class)
		return 0;
	if (unlikely(task_has_idle_policy(p)))
		return 0;
	if (env->dst_rq->nr_running == 0 && env->src_rq->nr_running == 1)
		return 0;
	if (sysctl_sched_migration_cost == (unsigned int)-1)
		return 1;
	if (sysctl_sched_migration_cost == 0)
		return 0;
	s64 delta = (s64)(rq_clock_task(env->src_rq) - p->se.exec_start);
	return delta < (s64)sysctl_sched_migration_cost;
}

static int can_migrate_task(struct task_struct *p, struct lb_env *env)
{
	if (!cpumask_test_cpu((unsigned int)env->dst_cpu, p->cpus_ptr) || is_migration_disabled(p)) {
		env->flags |= LBF_SOME_PINNED;
		if (env->idle == CPU_NEWLY_IDLE || (env->flags & (LBF_DST_PINNED | LBF_ACTIVE)))
			return 0;
		unsigned int cpu;
		for_each_cpu_and(cpu, env->dst_grpmask, env->cpus)
		{
			if (cpumask_test_cpu(cpu, p->cpus_ptr)) {
				env->flags |= LBF_DST_PINNED;
				env->new_dst_cpu = (int)cpu;
				break;
			}
		}
		return 0;
	}
	env->flags &= ~LBF_ALL_PINNED;
	if (task_on_cpu_raw(p))
		return 0;
	// The stopper pushes a task that failed to move: heat no longer counts.
	if (env->flags & LBF_ACTIVE)
		return 1;
	int hot = task_hot(p, env);
	if (!hot || env->sd->nr_balance_failed > env->sd->cache_nice_tries) {
		if (hot)
			env->sd->lb_hot_gained[env->idle]++;
		return 1;
	}
	return 0;
}

static void detach_task(struct task_struct *p, struct lb_env *env)
{
	deactivate_task(env->src_rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, (unsigned int)env->dst_cpu);
}

static int detach_tasks(struct lb_env *env)
{
	struct list_head *tasks = &env->src_rq->cfs_tasks;
	int detached = 0;

	if (env->src_rq->nr_running <= 1) {
		env->flags &= ~LBF_ALL_PINNED;
		return 0;
	}
	if (env->imbalance <= 0)
		return 0;
	while (!list_empty(tasks)) {
		if (env->idle != CPU_NOT_IDLE && env->src_rq->nr_running <= 1)
			break;
		env->loop++;
		if (env->loop > env->loop_max)
			break;
		if (env->loop > env->loop_break) {
			env->loop_break += 32;
			env->flags |= LBF_NEED_BREAK;
			break;
		}
		// The least recently run tasks are at the tail.
		struct task_struct *p = list_last_entry(tasks, struct task_struct, se.group_node);
		if (!can_migrate_task(p, env))
			goto next;
		switch (env->migration_type) {
		case migrate_load: {
			unsigned long load = max(task_h_load(p), 1UL);
			if (sched_feat(LB_MIN) && load < 16 && !env->sd->nr_balance_failed)
				goto next;
			if ((load >> env->sd->nr_balance_failed) > (unsigned long)env->imbalance)
				goto next;
			env->imbalance -= (long)load;
			break;
		}
		case migrate_util: {
			unsigned long util = task_util_est(p);
			if (util > (unsigned long)env->imbalance)
				goto next;
			env->imbalance -= (long)util;
			break;
		}
		case migrate_task:
			env->imbalance--;
			break;
		case migrate_misfit:
			env->imbalance = 0;
			break;
		}
		detach_task(p, env);
		list_add(&p->se.group_node, &env->tasks);
		detached++;
		// A newly idle CPU takes one task: it is about to run it.
		if (env->idle == CPU_NEWLY_IDLE)
			break;
		if (env->imbalance <= 0)
			break;
		continue;
next:
		list_move(&p->se.group_node, tasks);
	}
	env->sd->lb_gained[env->idle] += (unsigned int)detached;
	return detached;
}

static void attach_tasks(struct lb_env *env)
{
	struct list_head *tasks = &env->tasks;
	struct rq_flags rf;

	rq_lock(env->dst_rq, &rf);
	update_rq_clock(env->dst_rq);
	while (!list_empty(tasks)) {
		struct task_struct *p = list_first_entry(tasks, struct task_struct, se.group_node);
		list_del_init(&p->se.group_node);
		activate_task(env->dst_rq, p, ENQ_NOCLOCK);
		check_preempt_curr(env->dst_rq, p, 0);
	}
	rq_unlock(env->dst_rq, &rf);
}

// The least recently run task of the source that may move, detached.
static struct task_struct *detach_one_task(struct lb_env *env)
{
	struct task_struct *p;
	list_for_each_entry_reverse(p, &env->src_rq->cfs_tasks, se.group_node)
	{
		if (!can_migrate_task(p, env))
			continue;
		detach_task(p, env);
		env->sd->lb_gained[CPU_IDLE]++;
		return p;
	}
	return nullptr;
}

static void attach_one_task(struct rq *rq, struct task_struct *p)
{
	struct rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	activate_task(rq, p, ENQ_NOCLOCK);
	check_preempt_curr(rq, p, 0);
	rq_unlock(rq, &rf);
}

// Runs as the busiest CPU's stopper, which has preempted the task that
// pulling could not take because it was running: that task is now only
// queued and can be moved to push_cpu.
static int active_load_balance_cpu_stop(void *data)
{
	struct rq *busiest_rq = (struct rq *)data;
	int busiest_cpu = cpu_of(busiest_rq);
	int target_cpu = busiest_rq->push_cpu;
	struct rq *target_rq = cpu_rq(target_cpu);
	struct task_struct *p = nullptr;
	struct sched_domain *sd;
	struct rq_flags rf;

	rq_lock_irq(busiest_rq, &rf);
	if (!cpu_active((unsigned int)busiest_cpu) || !cpu_active((unsigned int)target_cpu))
		goto out_unlock;
	if (unlikely(busiest_cpu != (int)smp_processor_id() || !busiest_rq->active_balance))
		goto out_unlock;
	if (busiest_rq->nr_running <= 1)
		goto out_unlock;
	WARN_ON_ONCE(busiest_rq == target_rq);

	rcu_read_lock();
	for_each_domain(target_cpu, sd)
	{
		if (cpumask_test_cpu((unsigned int)busiest_cpu, sched_domain_span(sd)))
			break;
	}
	if (likely(sd)) {
		struct lb_env env = {};
		env.sd = sd;
		env.dst_cpu = target_cpu;
		env.dst_rq = target_rq;
		env.src_cpu = busiest_cpu;
		env.src_rq = busiest_rq;
		env.idle = CPU_IDLE;
		env.flags = LBF_ACTIVE;
		INIT_LIST_HEAD(&env.tasks);
		sd->alb_count++;
		update_rq_clock(busiest_rq);
		p = detach_one_task(&env);
		if (p) {
			sd->alb_pushed++;
			sd->nr_balance_failed = 0;
		} else {
			sd->alb_failed++;
		}
	}
	rcu_read_unlock();
out_unlock:
	busiest_rq->active_balance = 0;
	rq_unlock(busiest_rq, &rf);
	if (p)
		attach_one_task(target_rq, p);
	local_irq_enable();
	return 0;
}

// ---- statistics of a domain ----
struct sd_lb_stats {
	struct sched_group *busiest;
	struct sched_group *local;
	unsigned long total_load;
	unsigned long total_capacity;
	bool prefer_sibling;
	struct sg_lb_stats busiest_stat;
	struct sg_lb_stats local_stat;
};

static void update_sg_lb_stats(struct lb_env *env, struct sched_group *group, struct sg_lb_stats *sgs,
			       bool local, int *sg_status)
{
	unsigned int i;

	*sgs = {};
	for_each_cpu_and(i, sched_group_span(group), env->cpus)
	{
		struct rq *rq = cpu_rq(i);
		unsigned int nr_running = rq->nr_running;
		sgs->group_load += cpu_load(rq);
		sgs->group_util += cpu_util_cfs((int)i);
		sgs->group_runnable += cpu_runnable(rq);
		sgs->sum_h_nr_running += rq->cfs.h_nr_running;
		sgs->sum_nr_running += nr_running;
		if (nr_running > 1)
			*sg_status = 1;
		// A lone fair task on a CPU squeezed by other work is worth
		// moving to an idle CPU even though nothing queues behind it.
		if (!local && env->idle != CPU_NOT_IDLE && rq->cfs.h_nr_running == 1 &&
		    rq->cpu_capacity * env->sd->imbalance_pct < rq->cpu_capacity_orig * 100)
			sgs->group_misfit_task_load = max(sgs->group_misfit_task_load, cpu_load(rq));
		if (!nr_running && idle_cpu((int)i)) {
			sgs->idle_cpus++;
			continue;
		}
	}
	sgs->group_capacity = group->sgc->capacity;
	sgs->group_weight = group->group_weight;
	sgs->group_imbalanced = group->sgc->imbalance ? 1 : 0;
	sgs->group_type = group_classify(env->sd->imbalance_pct, sgs);
	if (sgs->group_type == group_overloaded)
		sgs->avg_load = sgs->group_load * SCHED_CAPACITY_SCALE / sgs->group_capacity;
}

// The wake-up idle scan's budget for this CPU's cache, refreshed whenever
// the cache-wide level is balanced periodically.
static void update_idle_cpu_scan(struct lb_env *env, unsigned long sum_util)
{
	if (!sched_feat(SIS_UTIL) || env->idle == CPU_NEWLY_IDLE)
		return;
	int llc_weight = per_cpu(sd_llc_size, env->dst_cpu);
	if ((int)env->sd->span_weight != llc_weight)
		return;
	struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, env->dst_cpu));
	if (!sds)
		return;
	int nr = idle_scan_budget(sum_util, (unsigned int)llc_weight, env->sd->imbalance_pct);
	if (READ_ONCE(sds->nr_idle_scan) != nr)
		WRITE_ONCE(sds->nr_idle_scan, nr);
}

static void update_sd_lb_stats(struct lb_env *env, struct sd_lb_stats *sds)
{
	struct sched_group *sg = env->sd->groups;
	unsigned long sum_util = 0;
	int sg_status = 0;

	do {
		bool local = cpumask_test_cpu((unsigned int)env->dst_cpu, sched_group_span(sg));
		struct sg_lb_stats tmp, *sgs = local ? &sds->local_stat : &tmp;
		if (local) {
			sds->local = sg;
			if (env->idle != CPU_NEWLY_IDLE || time_after_eq(jiffies, sg->sgc->next_update))
				update_group_capacity(env->sd, env->dst_cpu);
		}
		update_sg_lb_stats(env, sg, sgs, local, &sg_status);
		if (!local && lb_busier_group(sgs, &sds->busiest_stat)) {
			sds->busiest = sg;
			sds->busiest_stat = *sgs;
		}
		sds->total_load += sgs->group_load;
		sds->total_capacity += sgs->group_capacity;
		sum_util += sgs->group_util;
		sg = sg->next;
	} while (sg != env->sd->groups);

	sds->prefer_sibling = env->sd->child && (env->sd->child->flags & SD_PREFER_SIBLING);
	if (!env->sd->parent)
		WRITE_ONCE(env->dst_rq->rd->overload, sg_status);
	update_idle_cpu_scan(env, sum_util);
}

static struct sched_group *find_busiest_group(struct lb_env *env)
{
	struct sd_lb_stats sds = {};

	sds.busiest_stat.idle_cpus = ~0U;
	sds.busiest_stat.group_type = group_has_spare;
	update_sd_lb_stats(env, &sds);
	if (!sds.busiest)
		goto balanced;

	{
		struct lb_domain d = {};
		d.imbalance_pct = env->sd->imbalance_pct;
		d.share_pkg = env->sd->flags & SD_SHARE_PKG_RESOURCES;
		d.numa = env->sd->flags & SD_NUMA;
		d.asym_capacity = env->sd->flags & SD_ASYM_CPUCAPACITY;
		d.prefer_sibling = sds.prefer_sibling;
		d.imb_numa_nr = env->sd->imb_numa_nr;
		d.total_load = sds.total_load;
		d.total_capacity = sds.total_capacity;
		d.idle = env->idle;
		struct lb_decision r = lb_calculate_imbalance(&d, &sds.local_stat, &sds.busiest_stat);
		if (r.balanced)
			goto balanced;
		env->migration_type = r.migration_type;
		env->imbalance = r.imbalance;
		return sds.busiest;
	}
balanced:
	env->imbalance = 0;
	return nullptr;
}

static struct rq *find_busiest_queue(struct lb_env *env, struct sched_group *group)
{
	struct rq *busiest = nullptr;
	unsigned long busiest_load = 0, busiest_capacity = 1, busiest_util = 0;
	unsigned int busiest_nr = 0;
	unsigned int i;

	for_each_cpu_and(i, sched_group_span(group), env->cpus)
	{
		struct rq *rq = cpu_rq(i);
		unsigned int nr_running = rq->cfs.h_nr_running;
		if (!nr_running)
			continue;
		unsigned long capacity = capacity_of((int)i);
		switch (env->migration_type) {
		case migrate_load: {
			unsigned long load = cpu_load(rq);
			// A single task on a CPU with room is better left there.
			if (nr_running == 1 && load > (unsigned long)env->imbalance &&
			    !(capacity * env->sd->imbalance_pct < rq->cpu_capacity_orig * 100))
				break;
			if (load * busiest_capacity > busiest_load * capacity) {
				busiest_load = load;
				busiest_capacity = capacity;
				busiest = rq;
			}
			break;
		}
		case migrate_util: {
			unsigned long util = cpu_util_cfs((int)i);
			if (nr_running <= 1)
				continue;
			if (busiest_util < util) {
				busiest_util = util;
				busiest = rq;
			}
			break;
		}
		case migrate_task:
			if (busiest_nr < nr_running) {
				busiest_nr = nr_running;
				busiest = rq;
			}
			break;
		case migrate_misfit:
			break;
		}
	}
	return busiest;
}

// Only one CPU of the local group balances a domain: the first idle one,
// else the group's balance CPU; a newly idle CPU always may.
static int should_we_balance(struct lb_env *env)
{
	struct sched_group *sg = env->sd->groups;
	unsigned int cpu;

	if (!cpumask_test_cpu((unsigned int)env->dst_cpu, env->cpus))
		return 0;
	if (env->idle == CPU_NEWLY_IDLE) {
		if (env->dst_rq->nr_running > 0 || env->dst_rq->ttwu_pending)
			return 0;
		return 1;
	}
	for_each_cpu_and(cpu, group_balance_mask(sg), env->cpus)
	{
		if (!idle_cpu((int)cpu))
			continue;
		return (int)cpu == env->dst_cpu;
	}
	return group_balance_cpu(sg) == env->dst_cpu;
}

// Pulling failed although the domain is imbalanced: whether the busiest
// CPU's running task should be pushed over by its stopper.
static bool need_active_balance(struct lb_env *env)
{
	struct sched_domain *sd = env->sd;
	if (env->migration_type == migrate_task && sd->nr_balance_failed > sd->cache_nice_tries + 2)
		return true;
	// A lone fair task on a CPU that real-time or deadline work or
	// interrupts squeeze runs faster on a CPU with clearly more room.
	if (env->idle != CPU_NOT_IDLE && env->src_rq->cfs.h_nr_running == 1 &&
	    env->src_rq->cpu_capacity * sd->imbalance_pct < env->src_rq->cpu_capacity_orig * 100 &&
	    capacity_of(env->src_cpu) * sd->imbalance_pct < capacity_of(env->dst_cpu) * 100)
		return true;
	return env->migration_type == migrate_misfit;
}

static int load_balance(int this_cpu, struct rq *this_rq, struct sched_domain *sd, enum cpu_idle_type idle,
			int *continue_balancing)
{
	int ld_moved = 0, cur_ld_moved, active_balance = 0;
	struct sched_domain *sd_parent = sd->parent;
	struct sched_group *group;
	struct rq *busiest;
	struct rq_flags rf;
	struct cpumask *cpus = this_cpu_read(load_balance_mask);
	struct lb_env env = {};

	env.sd = sd;
	env.dst_cpu = this_cpu;
	env.dst_rq = this_rq;
	env.dst_grpmask = group_balance_mask(sd->groups);
	env.idle = idle;
	env.loop_break = 32;
	env.cpus = cpus;
	INIT_LIST_HEAD(&env.tasks);
	cpumask_and(cpus, sched_domain_span(sd), cpu_active_mask);
	sd->lb_count[idle]++;

redo:
	if (!should_we_balance(&env)) {
		*continue_balancing = 0;
		goto out_balanced;
	}
	group = find_busiest_group(&env);
	if (!group) {
		sd->lb_nobusyg[idle]++;
		goto out_balanced;
	}
	busiest = find_busiest_queue(&env, group);
	if (!busiest) {
		sd->lb_nobusyq[idle]++;
		goto out_balanced;
	}
	WARN_ON_ONCE(busiest == env.dst_rq);
	sd->lb_imbalance[idle] += (unsigned int)env.imbalance;
	env.src_cpu = busiest->cpu;
	env.src_rq = busiest;
	env.flags |= LBF_ALL_PINNED;
	if (busiest->nr_running > 1) {
		env.loop_max = min(sysctl_sched_nr_migrate, busiest->nr_running);
more_balance:
		rq_lock_irqsave(busiest, &rf);
		update_rq_clock(busiest);
		cur_ld_moved = detach_tasks(&env);
		rq_unlock(busiest, &rf);
		if (cur_ld_moved) {
			attach_tasks(&env);
			ld_moved += cur_ld_moved;
		}
		local_irq_restore(rf.flags);
		if (env.flags & LBF_NEED_BREAK) {
			env.flags &= ~LBF_NEED_BREAK;
			goto more_balance;
		}
		if ((env.flags & LBF_DST_PINNED) && env.imbalance > 0) {
			cpumask_clear_cpu((unsigned int)env.dst_cpu, env.cpus);
			env.dst_rq = cpu_rq(env.new_dst_cpu);
			env.dst_cpu = env.new_dst_cpu;
			env.flags &= ~LBF_DST_PINNED;
			env.loop = 0;
			env.loop_break = 32;
			goto more_balance;
		}
		if (sd_parent && (env.flags & LBF_SOME_PINNED) && env.imbalance > 0)
			sd_parent->groups->sgc->imbalance = 1;
		if (unlikely(env.flags & LBF_ALL_PINNED)) {
			cpumask_clear_cpu((unsigned int)cpu_of(busiest), cpus);
			if (!cpumask_subset(cpus, env.dst_grpmask)) {
				env.loop = 0;
				env.loop_break = 32;
				goto redo;
			}
			goto out_all_pinned;
		}
	}
	if (!ld_moved) {
		sd->lb_failed[idle]++;
		if (idle != CPU_NEWLY_IDLE)
			sd->nr_balance_failed++;
		if (need_active_balance(&env)) {
			rq_lock_irqsave(busiest, &rf);
			// The running task cannot come here at all: nothing to push.
			if (!cpumask_test_cpu((unsigned int)this_cpu, busiest->curr->cpus_ptr)) {
				rq_unlock_irqrestore(busiest, &rf);
				goto out_one_pinned;
			}
			env.flags &= ~LBF_ALL_PINNED;
			if (!busiest->active_balance) {
				busiest->active_balance = 1;
				busiest->push_cpu = this_cpu;
				active_balance = 1;
			}
			preempt_disable();
			rq_unlock_irqrestore(busiest, &rf);
			// A stopper already parked (the CPU is going down) never
			// runs the work: drop the mark, or no push would ever be
			// queued on this run queue again.
			if (active_balance && !stop_one_cpu_nowait((unsigned int)cpu_of(busiest),
								   active_load_balance_cpu_stop, busiest,
								   &busiest->active_balance_work)) {
				rq_lock_irqsave(busiest, &rf);
				busiest->active_balance = 0;
				rq_unlock_irqrestore(busiest, &rf);
				active_balance = 0;
			}
			preempt_enable();
		}
	} else {
		sd->nr_balance_failed = 0;
	}
	// A push just started that no longer looks needed keeps the interval
	// growing; otherwise the level is watched closely again.
	if (likely(!active_balance) || need_active_balance(&env))
		sd->balance_interval = (unsigned int)sd->min_interval;
	return ld_moved;

out_balanced:
	if (sd_parent && !(env.flags & LBF_ALL_PINNED)) {
		int *group_imbalance = &sd_parent->groups->sgc->imbalance;
		if (*group_imbalance)
			*group_imbalance = 0;
	}
out_all_pinned:
	sd->lb_balanced[idle]++;
	sd->nr_balance_failed = 0;
out_one_pinned:
	ld_moved = 0;
	if (env.idle == CPU_NEWLY_IDLE)
		return ld_moved;
	if (((env.flags & LBF_ALL_PINNED) && sd->balance_interval < 512) || sd->balance_interval < sd->max_interval)
		sd->balance_interval *= 2;
	return ld_moved;
}

static unsigned long get_sd_balance_interval(struct sched_domain *sd, int cpu_busy)
{
	unsigned long interval = sd->balance_interval;
	if (cpu_busy)
		interval *= sd->busy_factor;
	interval = msecs_to_jiffies((unsigned int)interval);
	if (cpu_busy)
		interval -= 1;
	return clamp(interval, 1UL, max_load_balance_interval);
}

extern "C" void rebalance_domains(struct rq *rq, enum cpu_idle_type idle)
{
	int continue_balancing = 1;
	int cpu = rq->cpu;
	int busy = idle != CPU_IDLE;
	unsigned long interval;
	struct sched_domain *sd;
	unsigned long next_balance = jiffies + 60 * HZ;
	int update_next_balance = 0;
	int need_serialize, need_decay = 0;
	u64 max_cost = 0;

	rcu_read_lock();
	for_each_domain(cpu, sd)
	{
		if (time_after(jiffies, sd->last_decay_max_lb_cost + HZ)) {
			sd->max_newidle_lb_cost = (sd->max_newidle_lb_cost * 253) / 256;
			sd->last_decay_max_lb_cost = jiffies;
			need_decay = 1;
		}
		max_cost += sd->max_newidle_lb_cost;
		if (!continue_balancing) {
			if (need_decay)
				continue;
			break;
		}
		interval = get_sd_balance_interval(sd, busy);
		need_serialize = sd->flags & SD_SERIALIZE;
		if (need_serialize && !spin_trylock(&balancing))
			goto out;
		if (time_after_eq(jiffies, sd->last_balance + interval)) {
			if (load_balance(cpu, rq, sd, idle, &continue_balancing)) {
				idle = idle_cpu(cpu) ? CPU_IDLE : CPU_NOT_IDLE;
				busy = idle != CPU_IDLE;
			}
			sd->last_balance = jiffies;
			interval = get_sd_balance_interval(sd, busy);
		}
		if (need_serialize)
			spin_unlock(&balancing);
out:
		if (time_after(next_balance, sd->last_balance + interval)) {
			next_balance = sd->last_balance + interval;
			update_next_balance = 1;
		}
	}
	if (need_decay)
		rq->max_idle_balance_cost = max((u64)sysctl_sched_migration_cost, max_cost);
	rcu_read_unlock();
	if (likely(update_next_balance))
		rq->next_balance = next_balance;
}

// Seeded once at multiprocessor set-up; each CPU draws only from its own.
static DEFINE_PER_CPU(struct rnd_state, sched_rnd_state);

extern "C" void sched_balance_seed(void)
{
	prandom_seed_full_state(&sched_rnd_state);
}

// One new-idle opportunity of a level: the window adapts how often the
// level is tried to how often trying it pulled something.
static void update_newidle_stats(struct sched_domain *sd, unsigned int success)
{
	sd->newidle_call++;
	sd->newidle_success += success;
	if (sd->newidle_call >= 1024) {
		sd->newidle_ratio = sd->newidle_success;
		sd->newidle_call /= 2;
		sd->newidle_success /= 2;
	}
}

static void update_newidle_cost(struct sched_domain *sd, u64 cost, unsigned int success)
{
	if (cost)
		update_newidle_stats(sd, success);
	if (cost > sd->max_newidle_lb_cost) {
		sd->max_newidle_lb_cost = cost;
		sd->last_decay_max_lb_cost = jiffies;
	} else if (time_after(jiffies, sd->last_decay_max_lb_cost + HZ)) {
		sd->max_newidle_lb_cost = (sd->max_newidle_lb_cost * 253) / 256;
		sd->last_decay_max_lb_cost = jiffies;
	}
}

// A CPU about to go idle pulls fair work from its domains, lowest first.
// Called with this run queue locked; the lock is dropped for the search, so
// the caller restarts its pick. 1: fair work arrived; -1: a task of a
// higher class is queued; 0: nothing.
extern "C" int sched_balance_newidle(struct rq *this_rq, struct rq_flags *rf)
{
	unsigned long next_balance = jiffies + HZ;
	int this_cpu = this_rq->cpu;
	int continue_balancing = 1;
	u64 t0, t1, curr_cost = 0;
	struct sched_domain *sd;
	int pulled_task = 0;

	if (this_rq->ttwu_pending)
		return 0;
	this_rq->idle_stamp = rq_clock(this_rq);
	if (!cpu_active((unsigned int)this_cpu))
		return 0;

	rq_unpin_lock(this_rq, rf);
	rcu_read_lock();
	sd = rcu_dereference(this_rq->sd);
	if (!sd) {
		rcu_read_unlock();
		goto out;
	}
	if (!READ_ONCE(this_rq->rd->overload) || this_rq->avg_idle < sd->max_newidle_lb_cost) {
		unsigned long next = sd->last_balance + get_sd_balance_interval(sd, 0);
		if (time_after(next_balance, next))
			next_balance = next;
		rcu_read_unlock();
		goto out;
	}
	rcu_read_unlock();

	raw_spin_rq_unlock(this_rq);
	t0 = sched_clock_cpu(this_cpu);
	update_blocked_averages(this_cpu);
	rcu_read_lock();
	for_each_domain(this_cpu, sd)
	{
		unsigned long next = sd->last_balance + get_sd_balance_interval(sd, 0);
		if (time_after(next_balance, next))
			next_balance = next;
		if (this_rq->avg_idle < curr_cost + sd->max_newidle_lb_cost)
			break;
		if (sd->flags & SD_BALANCE_NEWIDLE) {
			unsigned int weight = 1;
			if (sched_feat(NI_RANDOM)) {
				u32 d = prandom_u32_state(this_cpu_ptr(&sched_rnd_state)) % 1024;
				weight = sd->newidle_ratio + 1;
				if (d > weight) {
					update_newidle_stats(sd, 0);
					continue;
				}
				weight = (1024 + weight / 2) / weight;
			}
			pulled_task = load_balance(this_cpu, this_rq, sd, CPU_NEWLY_IDLE, &continue_balancing);
			t1 = sched_clock_cpu(this_cpu);
			u64 domain_cost = t1 - t0;
			curr_cost += domain_cost;
			t0 = t1;
			update_newidle_cost(sd, domain_cost, pulled_task ? weight : 0);
		}
		if (pulled_task || this_rq->nr_running > 0 || this_rq->ttwu_pending)
			break;
	}
	rcu_read_unlock();
	raw_spin_rq_lock(this_rq);

	if (curr_cost > this_rq->max_idle_balance_cost)
		this_rq->max_idle_balance_cost = curr_cost;
	if (this_rq->cfs.h_nr_running && !pulled_task)
		pulled_task = 1;
	if (this_rq->nr_running != this_rq->cfs.h_nr_running)
		pulled_task = -1;
out:
	if (time_after(this_rq->next_balance, next_balance))
		this_rq->next_balance = next_balance;
	if (pulled_task)
		this_rq->idle_stamp = 0;
	else
		nohz_newidle_balance(this_rq);
	rq_repin_lock(this_rq, rf);
	return pulled_task;
}

extern "C" void init_sched_fair_balance(void)
{
	unsigned int i;
	for_each_possible_cpu(i)
	{
		zalloc_cpumask_var_node(&per_cpu(load_balance_mask, i), GFP_KERNEL, cpu_to_node((int)i));
	}
}

// Called once the CPUs are counted at the multiprocessor set-up.
extern "C" void update_max_interval(void)
{
	max_load_balance_interval = HZ * num_online_cpus() / 10;
}
