// Root domains: the state shared by the CPUs of one partition (real-time
// and deadline bookkeeping). A run queue holds one reference on its root
// domain; the last reference frees it after an RCU grace period.
//
// Context: rq_attach_root takes the run-queue lock with interrupts off.
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/mutex.h>
#include <orvek/rcupdate.h>
#include <orvek/sched/isolation.h>
#include <orvek/sched/topology.h>
#include <orvek/slab.h>
#include <orvek/stop_machine.h>

#include "sched.h"

extern "C" {
// The root domain of CPUs attached to no partition of their own; its
// reference count starts at 1 and never drops to 0.
struct root_domain def_root_domain;
}

static void free_rootdomain(struct rcu_head *rcu)
{
	struct root_domain *rd = container_of(rcu, struct root_domain, rcu);

	cpupri_cleanup(&rd->cpupri);
	cpudl_cleanup(&rd->cpudl);
	free_cpumask_var(rd->dlo_mask);
	free_cpumask_var(rd->rto_mask);
	free_cpumask_var(rd->online);
	free_cpumask_var(rd->span);
	kfree(rd);
}

static int init_rootdomain(struct root_domain *rd)
{
	if (!zalloc_cpumask_var(&rd->span, GFP_KERNEL))
		goto out;
	if (!zalloc_cpumask_var(&rd->online, GFP_KERNEL))
		goto free_span;
	if (!zalloc_cpumask_var(&rd->dlo_mask, GFP_KERNEL))
		goto free_online;
	if (!zalloc_cpumask_var(&rd->rto_mask, GFP_KERNEL))
		goto free_dlo_mask;

	rd->rto_cpu = -1;
	raw_spin_lock_init(&rd->rto_lock);
	init_irq_work(&rd->rto_push_work, rto_push_irq_work_func);
	rd->visit_gen = 0;
	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl) != 0)
		goto free_rto_mask;
	if (cpupri_init(&rd->cpupri) != 0)
		goto free_cpudl;
	return 0;

free_cpudl:
	cpudl_cleanup(&rd->cpudl);
free_rto_mask:
	free_cpumask_var(rd->rto_mask);
free_dlo_mask:
	free_cpumask_var(rd->dlo_mask);
free_online:
	free_cpumask_var(rd->online);
free_span:
	free_cpumask_var(rd->span);
out:
	return -ENOMEM;
}

extern "C" void init_defrootdomain(void)
{
	BUG_ON(init_rootdomain(&def_root_domain) != 0);
	atomic_set(&def_root_domain.refcount, 1);
}

extern "C" void set_rq_online(struct rq *rq)
{
	if (rq->online)
		return;
	const struct sched_class *klass;

	cpumask_set_cpu((unsigned int)rq->cpu, rq->rd->online);
	rq->online = 1;
	for_each_class(klass)
	{
		if (klass->rq_online)
			klass->rq_online(rq);
	}
}

extern "C" void set_rq_offline(struct rq *rq)
{
	if (!rq->online)
		return;
	const struct sched_class *klass;

	update_rq_clock(rq);
	for_each_class(klass)
	{
		if (klass->rq_offline)
			klass->rq_offline(rq);
	}
	cpumask_clear_cpu((unsigned int)rq->cpu, rq->rd->online);
	rq->online = 0;
}

// Moves rq to rd; an active CPU comes online in its new domain.
extern "C" void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu((unsigned int)rq->cpu, old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu((unsigned int)rq->cpu, old_rd->span);
		// The caller's reference keeps a domain at one reference alive.
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu((unsigned int)rq->cpu, rd->span);
	if (cpumask_test_cpu((unsigned int)rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

extern "C" void sched_get_rd(struct root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

extern "C" void sched_put_rd(struct root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}

// ---- scheduling domains ----
//
// Building, attaching and partitioning run in task context under
// sched_domains_mutex and the CPU-hotplug read lock. Domains and groups are
// read lock-free under RCU and freed through RCU callbacks.

extern "C" {
DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DEFINE_PER_CPU(struct sched_domain *, sd_numa);
bool sched_debug_verbose;
}

static DEFINE_MUTEX(sched_domains_mutex);
static int default_relax_domain_level = -1;
static int sched_domain_level_max;
static int ndoms_cur;			      // sched_domains_mutex
static struct sched_domain_attr *dattr_cur;   // sched_domains_mutex
static cpumask_var_t fallback_doms;

static int __init sched_debug_setup(char *str)
{
	(void)str;
	sched_debug_verbose = true;
	return 0;
}
early_param("sched_verbose", sched_debug_setup);

static int __init setup_relax_domain_level(char *str)
{
	if (kstrtoint(str, 0, &default_relax_domain_level))
		pr_warn("Unable to set relax_domain_level\n");
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

// ---- the topology levels ----
typedef const struct cpumask *(*sched_domain_mask_f)(int cpu);
typedef int (*sched_domain_flags_f)(void);

struct sched_domain_topology_level {
	sched_domain_mask_f mask;
	sched_domain_flags_f sd_flags;
	int flags;
	int numa_level;
	const char *name;
};

static const struct cpumask *cpu_smt_mask(int cpu)
{
	return topology_sibling_cpumask((unsigned int)cpu);
}
// NUMA: one node holds every CPU until the platform reports node masks.
static const struct cpumask *cpu_cpu_mask(int cpu)
{
	(void)cpu;
	return cpu_possible_mask;
}
static int cpu_smt_flags(void)
{
	return SD_SHARE_CPUCAPACITY | SD_SHARE_PKG_RESOURCES;
}
static int cpu_core_flags(void)
{
	return SD_SHARE_PKG_RESOURCES;
}
static const struct cpumask *cpu_coregroup_mask_of(int cpu)
{
	return cpu_coregroup_mask((unsigned int)cpu);
}
static const struct cpumask *cpu_clustergroup_mask_of(int cpu)
{
	return cpu_clustergroup_mask((unsigned int)cpu);
}

static struct sched_domain_topology_level default_topology[] = {
	{cpu_smt_mask, cpu_smt_flags, 0, 0, "SMT"},
	{cpu_clustergroup_mask_of, cpu_core_flags, 0, 0, "CLS"},
	{cpu_coregroup_mask_of, cpu_core_flags, 0, 0, "MC"},
	{cpu_cpu_mask, nullptr, 0, 0, "DIE"},
	{nullptr, nullptr, 0, 0, nullptr},
};
#define NR_TOPOLOGY_LEVELS 4

static struct sched_domain_topology_level *sched_domain_topology = default_topology;

// ---- groups ----
extern "C" int group_balance_cpu(struct sched_group *sg)
{
	return (int)cpumask_first(group_balance_mask(sg));
}

extern "C" void update_group_capacity(struct sched_domain *sd, int cpu)
{
	struct sched_domain *child = sd->child;
	struct sched_group *group, *sdg = sd->groups;
	unsigned long interval = msecs_to_jiffies(sd->balance_interval);

	interval = clamp(interval, 1UL, 100UL * num_online_cpus());
	sdg->sgc->next_update = jiffies + interval;
	if (!child) {
		struct rq *rq = cpu_rq(cpu);
		unsigned long used = READ_ONCE(rq->avg_rt.util_avg) + READ_ONCE(rq->avg_dl.util_avg);
		rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		rq->cpu_capacity = used >= SCHED_CAPACITY_SCALE ? 1 : SCHED_CAPACITY_SCALE - used;
		sdg->sgc->capacity = sdg->sgc->min_capacity = sdg->sgc->max_capacity = rq->cpu_capacity;
		return;
	}
	unsigned long capacity = 0, min_capacity = ULONG_MAX, max_capacity = 0;
	group = child->groups;
	do {
		struct sched_group_capacity *sgc = group->sgc;
		capacity += sgc->capacity;
		min_capacity = min(sgc->min_capacity, min_capacity);
		max_capacity = max(sgc->max_capacity, max_capacity);
		group = group->next;
	} while (group != child->groups);
	sdg->sgc->capacity = capacity;
	sdg->sgc->min_capacity = min_capacity;
	sdg->sgc->max_capacity = max_capacity;
}

static void free_sched_groups(struct sched_group *sg, int free_sgc)
{
	if (!sg)
		return;
	struct sched_group *first = sg;
	do {
		struct sched_group *tmp = sg->next;
		if (free_sgc && atomic_dec_and_test(&sg->sgc->ref))
			kfree(sg->sgc);
		if (atomic_dec_and_test(&sg->ref))
			kfree(sg);
		sg = tmp;
	} while (sg != first);
}

static void destroy_sched_domain(struct sched_domain *sd)
{
	free_sched_groups(sd->groups, 1);
	if (sd->shared && atomic_dec_and_test(&sd->shared->ref))
		kfree(sd->shared);
	kfree(sd);
}

static void destroy_sched_domains_rcu(struct rcu_head *rcu)
{
	struct sched_domain *sd = container_of(rcu, struct sched_domain, rcu);
	while (sd) {
		struct sched_domain *parent = sd->parent;
		destroy_sched_domain(sd);
		sd = parent;
	}
}

static void destroy_sched_domains(struct sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

// ---- degenerate domains ----
#define SD_DEGENERATE_GROUPS_MASK (0x3fef)

static int sd_degenerate(struct sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return 1;
	if ((sd->flags & SD_DEGENERATE_GROUPS_MASK) && sd->groups != sd->groups->next)
		return 0;
	if (sd->flags & SD_WAKE_AFFINE)
		return 0;
	return 1;
}

static int sd_parent_degenerate(struct sched_domain *sd, struct sched_domain *parent)
{
	unsigned long cflags = (unsigned long)sd->flags, pflags = (unsigned long)parent->flags;

	if (sd_degenerate(parent))
		return 1;
	if (!cpumask_equal(sched_domain_span(sd), sched_domain_span(parent)))
		return 0;
	if (parent->groups == parent->groups->next)
		pflags &= ~SD_DEGENERATE_GROUPS_MASK;
	if (~cflags & pflags)
		return 0;
	return 1;
}

// ---- debug output ----
static void sched_domain_debug(struct sched_domain *sd, int cpu)
{
	if (!sched_debug_verbose)
		return;
	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}
	printk(KERN_DEBUG "CPU%d attaching sched-domain(s):\n", cpu);
	for (int level = 0; sd; sd = sd->parent, level++) {
		printk(KERN_DEBUG "%*s domain-%d: ", level, "", level);
		printk(KERN_CONT "span=%*pbl level=%s\n", cpumask_pr_args(sched_domain_span(sd)), sd->name);
		if (!cpumask_test_cpu((unsigned int)cpu, sched_domain_span(sd)))
			printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
		if (!cpumask_test_cpu((unsigned int)cpu, sched_group_span(sd->groups)))
			printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);
		printk(KERN_DEBUG "%*s groups:", level + 1, "");
		struct sched_group *group = sd->groups;
		do {
			printk(KERN_CONT " %d:{ span=%*pbl", group->sgc->id, cpumask_pr_args(sched_group_span(group)));
			if (group->sgc->capacity != SCHED_CAPACITY_SCALE)
				printk(KERN_CONT " cap=%lu", group->sgc->capacity);
			printk(KERN_CONT " }");
			group = group->next;
			if (group != sd->groups)
				printk(KERN_CONT ",");
		} while (group != sd->groups);
		printk(KERN_CONT "\n");
		if (sd->parent && !cpumask_subset(sched_domain_span(sd), sched_domain_span(sd->parent)))
			printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
	}
}

// ---- per-CPU shortcuts ----
static void update_top_cache_domain(int cpu)
{
	struct sched_domain_shared *sds = nullptr;
	struct sched_domain *sd;
	int id = cpu, size = 1;

	sd = highest_flag_domain(cpu, SD_SHARE_PKG_RESOURCES);
	if (sd) {
		id = (int)cpumask_first(sched_domain_span(sd));
		size = (int)cpumask_weight(sched_domain_span(sd));
		sds = sd->shared;
	}
	rcu_assign_pointer(per_cpu(sd_llc, cpu), sd);
	per_cpu(sd_llc_size, cpu) = size;
	per_cpu(sd_llc_id, cpu) = id;
	rcu_assign_pointer(per_cpu(sd_llc_shared, cpu), sds);
	sd = lowest_flag_domain(cpu, SD_NUMA);
	rcu_assign_pointer(per_cpu(sd_numa, cpu), sd);
}

// Installs sd (after removing degenerate levels) as cpu's domain tree.
static void cpu_attach_domain(struct sched_domain *sd, struct root_domain *rd, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct sched_domain *tmp;

	for (tmp = sd; tmp;) {
		struct sched_domain *parent = tmp->parent;
		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
			if (parent->flags & SD_PREFER_SIBLING)
				tmp->flags |= SD_PREFER_SIBLING;
			destroy_sched_domain(parent);
		} else {
			tmp = tmp->parent;
		}
	}
	if (sd && sd_degenerate(sd)) {
		tmp = sd;
		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd) {
			struct sched_group *sg = sd->groups;
			do {
				sg->flags = 0;
			} while ((sg = sg->next) != sd->groups);
			sd->child = nullptr;
		}
	}
	sched_domain_debug(sd, cpu);
	rq_attach_root(rq, rd);
	tmp = rq->sd;
	rcu_assign_pointer(rq->sd, sd);
	destroy_sched_domains(tmp);
	update_top_cache_domain(cpu);
}

// ---- building one partition ----
struct sd_build {
	struct sched_domain **sd[NR_TOPOLOGY_LEVELS];	  // per level, per CPU
	struct sched_group **sg[NR_TOPOLOGY_LEVELS];	  // shared groups: first CPU of the span
	struct sched_group_capacity **sgc[NR_TOPOLOGY_LEVELS];
	struct sched_domain_shared **sds[NR_TOPOLOGY_LEVELS];
};

static struct sched_domain *sd_init(struct sched_domain_topology_level *tl, int level_idx, struct sd_build *b,
				    const struct cpumask *cpu_map, struct sched_domain *child, int cpu)
{
	int sd_id, sd_weight, sd_flags = 0;
	struct sched_domain *sd = (struct sched_domain *)kzalloc(sizeof(*sd) + cpumask_size(), GFP_KERNEL);
	if (!sd)
		return nullptr;
	sd_weight = (int)cpumask_weight(tl->mask(cpu));
	if (tl->sd_flags)
		sd_flags = tl->sd_flags();
	if (WARN_ONCE(sd_flags & ~0x2580, "wrong sd_flags in topology description\n"))
		sd_flags &= 0x2580;

	sd->min_interval = (unsigned long)sd_weight;
	sd->max_interval = 2UL * (unsigned long)sd_weight;
	sd->busy_factor = 16;
	sd->imbalance_pct = 117;
	sd->cache_nice_tries = 0;
	sd->flags = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE | SD_PREFER_SIBLING |
		    sd_flags;
	sd->last_balance = jiffies;
	sd->balance_interval = (unsigned int)sd_weight;
	sd->newidle_call = 512;
	sd->newidle_success = 256;
	sd->newidle_ratio = 512;
	sd->last_decay_max_lb_cost = jiffies;
	sd->child = child;
	sd->name = tl->name;
	cpumask_and(sched_domain_span(sd), cpu_map, tl->mask(cpu));
	sd_id = (int)cpumask_first(sched_domain_span(sd));

	// Every CPU has the same capacity here: no asymmetric-capacity flags.
	if (sd->flags & SD_SHARE_CPUCAPACITY) {
		sd->imbalance_pct = 110;
	} else if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
	} else if (sd->flags & SD_NUMA) {
		sd->cache_nice_tries = 2;
		sd->flags &= ~SD_PREFER_SIBLING;
		sd->flags |= SD_SERIALIZE;
	} else {
		sd->cache_nice_tries = 1;
	}
	if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		struct sched_domain_shared *sds = b->sds[level_idx][sd_id];
		if (!sds) {
			sds = (struct sched_domain_shared *)kzalloc(sizeof(*sds), GFP_KERNEL);
			if (!sds) {
				kfree(sd);
				return nullptr;
			}
			b->sds[level_idx][sd_id] = sds;
			atomic_set(&sds->nr_busy_cpus, sd_weight);
		}
		atomic_inc(&sds->ref);
		sd->shared = sds;
	}
	return sd;
}

// The group of level for the CPUs of cpu's child span, shared by every
// domain of the level that lists it.
static struct sched_group *get_group(int cpu, int level_idx, struct sd_build *b, struct sched_domain *sd)
{
	struct sched_domain *child = sd->child;
	const struct cpumask *span = child ? sched_domain_span(b->sd[level_idx - 1][cpu]) : cpumask_of((unsigned int)cpu);
	int first = (int)cpumask_first(span);
	struct sched_group *sg = b->sg[level_idx][first];

	if (!sg) {
		sg = (struct sched_group *)kzalloc(sizeof(*sg) + cpumask_size(), GFP_KERNEL);
		struct sched_group_capacity *sgc =
			(struct sched_group_capacity *)kzalloc(sizeof(*sgc) + cpumask_size(), GFP_KERNEL);
		if (!sg || !sgc) {
			kfree(sg);
			kfree(sgc);
			return nullptr;
		}
		sg->next = sg;
		sg->sgc = sgc;
		// The prototype's own reference, dropped when the build ends.
		atomic_set(&sgc->ref, 1);
		sgc->id = first;
		cpumask_copy(sched_group_span(sg), span);
		cpumask_copy(group_balance_mask(sg), span);
		sg->flags = child ? b->sd[level_idx - 1][cpu]->flags : 0;
		sg->group_weight = cpumask_weight(span);
		sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(span);
		sgc->min_capacity = sgc->max_capacity = SCHED_CAPACITY_SCALE;
		b->sg[level_idx][first] = sg;
		b->sgc[level_idx][first] = sgc;
	}
	return sg;
}

// Each domain gets its own ring of references to the level's shared
// groups: a group object may sit in the rings of several CPUs' domains,
// so the ring links are per domain (a copy of the group per ring).
static int build_sched_groups(struct sched_domain *sd, int cpu, int level_idx, struct sd_build *b)
{
	struct sched_group *first = nullptr, *last = nullptr;
	cpumask_var_t covered;
	unsigned int i;

	if (!zalloc_cpumask_var(&covered, GFP_KERNEL))
		return -ENOMEM;
	for_each_cpu_wrap(i, sched_domain_span(sd), (unsigned int)cpu)
	{
		if (cpumask_test_cpu(i, covered))
			continue;
		struct sched_group *proto = get_group((int)i, level_idx, b, sd);
		if (!proto)
			goto fail;
		struct sched_group *sg = (struct sched_group *)kzalloc(sizeof(*sg) + cpumask_size(), GFP_KERNEL);
		if (!sg)
			goto fail;
		*sg = *proto;
		cpumask_copy(sched_group_span(sg), sched_group_span(proto));
		atomic_set(&sg->ref, 1);
		atomic_inc(&sg->sgc->ref);
		cpumask_or(covered, covered, sched_group_span(sg));
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	last->next = first;
	sd->groups = first;
	free_cpumask_var(covered);
	return 0;
fail:
	if (last) {
		last->next = first;
		free_sched_groups(first, 1);
	}
	free_cpumask_var(covered);
	return -ENOMEM;
}

static void free_build(struct sd_build *b)
{
	for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++) {
		if (b->sg[l]) {
			for (unsigned int j = 0; j < nr_cpu_ids; j++) {
				struct sched_group *proto = b->sg[l][j];
				if (!proto)
					continue;
				if (atomic_dec_and_test(&proto->sgc->ref))
					kfree(proto->sgc);
				kfree(proto);
			}
		}
		kfree(b->sd[l]);
		kfree(b->sg[l]);
		kfree(b->sgc[l]);
		kfree(b->sds[l]);
	}
}

static int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
{
	struct sd_build b = {};
	struct root_domain *rd = nullptr;
	int ret = -ENOMEM;
	unsigned int i;

	for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++) {
		b.sd[l] = (struct sched_domain **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		b.sg[l] = (struct sched_group **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		b.sgc[l] = (struct sched_group_capacity **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		b.sds[l] = (struct sched_domain_shared **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		if (!b.sd[l] || !b.sg[l] || !b.sgc[l] || !b.sds[l])
			goto out;
	}
	rd = (struct root_domain *)kzalloc(sizeof(*rd), GFP_KERNEL);
	if (!rd || init_rootdomain(rd) != 0) {
		kfree(rd);
		rd = nullptr;
		goto out;
	}

	for_each_cpu(i, cpu_map)
	{
		struct sched_domain *sd = nullptr;
		int l = 0;
		for (struct sched_domain_topology_level *tl = sched_domain_topology; tl->mask; tl++, l++) {
			if (!(tl->flags & 1)) {
				unsigned int j;
				for_each_cpu(j, cpu_map)
				{
					const struct cpumask *mi = tl->mask((int)i), *mj = tl->mask((int)j);
					if (!cpumask_equal(mi, mj) && cpumask_intersects(mi, mj)) {
						WARN(1, "sched: CPU #%d's %s-sibling CPUs are not a subset of its %s-siblings\n",
						     j, tl->name, tl->name);
						goto out;
					}
				}
			}
			struct sched_domain *child = sd;
			sd = sd_init(tl, l, &b, cpu_map, child, (int)i);
			if (!sd)
				goto out;
			b.sd[l][i] = sd;
			if (child) {
				sd->level = child->level + 1;
				sched_domain_level_max = max(sched_domain_level_max, sd->level);
				child->parent = sd;
				if (!cpumask_subset(sched_domain_span(child), sched_domain_span(sd))) {
					pr_err("BUG: arch topology borken\n");
					pr_err("     the %s domain not a subset of the %s domain\n", child->name, sd->name);
					cpumask_or(sched_domain_span(sd), sched_domain_span(sd), sched_domain_span(child));
				}
			}
			int request = (attr && attr->relax_domain_level >= 0) ? attr->relax_domain_level
									       : default_relax_domain_level;
			if (request >= 0 && sd->level >= request)
				sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map)
	{
		for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++) {
			struct sched_domain *sd = b.sd[l][i];
			if (!sd)
				continue;
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			if (build_sched_groups(sd, (int)i, l, &b))
				goto out;
		}
	}
	// The capacities, from the bottom: each group's balance CPU.
	for_each_cpu(i, cpu_map)
	{
		for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++) {
			struct sched_domain *sd = b.sd[l][i];
			if (sd && (int)i == group_balance_cpu(sd->groups))
				update_group_capacity(sd, (int)i);
		}
	}

	rcu_read_lock();
	for_each_cpu(i, cpu_map)
	{
		struct rq *rq = cpu_rq(i);
		if (rq->cpu_capacity_orig > READ_ONCE(rd->max_cpu_capacity))
			WRITE_ONCE(rd->max_cpu_capacity, rq->cpu_capacity_orig);
		cpu_attach_domain(b.sd[0][i], rd, (int)i);
		for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++)
			b.sd[l][i] = nullptr;
	}
	rcu_read_unlock();
	if (sched_debug_verbose)
		pr_info("root domain span: %*pbl (max cpu_capacity = %lu)\n", cpumask_pr_args(cpu_map),
			rd->max_cpu_capacity);
	ret = 0;
out:
	if (ret) {
		// Undo a failed build: its domains and groups.
		for_each_cpu(i, cpu_map)
		{
			for (int l = 0; l < NR_TOPOLOGY_LEVELS; l++) {
				struct sched_domain *sd = b.sd[l] ? b.sd[l][i] : nullptr;
				if (sd)
					destroy_sched_domain(sd);
			}
		}
	}
	if (rd && !atomic_read(&rd->refcount))
		free_rootdomain(&rd->rcu);
	free_build(&b);
	return ret;
}

// ---- partitions ----
extern "C" struct cpumask *alloc_sched_domains(unsigned int ndoms)
{
	return (struct cpumask *)kcalloc(ndoms, cpumask_size(), GFP_KERNEL);
}

extern "C" void free_sched_domains(struct cpumask *doms, unsigned int ndoms)
{
	(void)ndoms;
	kfree(doms);
}

static struct cpumask *dom_at(struct cpumask *doms, int i)
{
	return (struct cpumask *)((char *)doms + (size_t)i * cpumask_size());
}

static bool dattrs_equal(struct sched_domain_attr *cur, int idx_cur, struct sched_domain_attr *neu, int idx_new)
{
	int a = cur ? cur[idx_cur].relax_domain_level : -1;
	int b = neu ? neu[idx_new].relax_domain_level : -1;
	return a == b;
}

static struct cpumask *cur_doms;  // sched_domains_mutex; null or the installed array

static void detach_destroy_domains(const struct cpumask *cpu_map)
{
	unsigned int i;
	rcu_read_lock();
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(nullptr, &def_root_domain, (int)i);
	rcu_read_unlock();
}

static void partition_sched_domains_locked(int ndoms_new, struct cpumask *doms_new,
					   struct sched_domain_attr *dattr_new)
{
	bool new_topology = false;
	int i, j;

	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		ndoms_new = 0;
		doms_new = alloc_sched_domains(1);
		if (doms_new) {
			ndoms_new = 1;
			cpumask_and(dom_at(doms_new, 0), cpu_active_mask, housekeeping_cpumask(HK_TYPE_DOMAIN));
		}
	} else {
		new_topology = false;
	}
	for (i = 0; i < ndoms_cur; i++) {
		bool matched = false;
		for (j = 0; j < ndoms_new && !new_topology; j++) {
			if (cpumask_equal(dom_at(cur_doms, i), dom_at(doms_new, j)) &&
			    dattrs_equal(dattr_cur, i, dattr_new, j)) {
				// The matched partition keeps its domains; its admitted
				// deadline bandwidth is counted afresh.
				dl_clear_root_domain(cpu_rq(cpumask_any(dom_at(cur_doms, i)))->rd);
				matched = true;
				break;
			}
		}
		if (!matched)
			detach_destroy_domains(dom_at(cur_doms, i));
	}
	if (!doms_new) {
		ndoms_new = 1;
		doms_new = (struct cpumask *)fallback_doms;
		cpumask_and(doms_new, cpu_active_mask, housekeeping_cpumask(HK_TYPE_DOMAIN));
	}
	for (i = 0; i < ndoms_new; i++) {
		bool matched = false;
		for (j = 0; j < ndoms_cur && !new_topology; j++) {
			if (cpumask_equal(dom_at(doms_new, i), dom_at(cur_doms, j)) &&
			    dattrs_equal(dattr_new, i, dattr_cur, j)) {
				matched = true;
				break;
			}
		}
		if (!matched)
			build_sched_domains(dom_at(doms_new, i), dattr_new ? dattr_new + i : nullptr);
	}
	if (cur_doms && cur_doms != (struct cpumask *)fallback_doms)
		free_sched_domains(cur_doms, (unsigned int)ndoms_cur);
	kfree(dattr_cur);
	cur_doms = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = ndoms_new;
	// Debug files: told to rebuild here once they exist.
}

extern "C" void partition_sched_domains(int ndoms_new, struct cpumask *doms_new, struct sched_domain_attr *dattr_new)
{
	mutex_lock(&sched_domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
	mutex_unlock(&sched_domains_mutex);
}

extern "C" int sched_init_domains(const struct cpumask *cpu_map)
{
	int err;

	zalloc_cpumask_var(&fallback_doms, GFP_KERNEL);
	ndoms_cur = 1;
	cur_doms = alloc_sched_domains(1);
	if (!cur_doms)
		cur_doms = (struct cpumask *)fallback_doms;
	cpumask_and(cur_doms, cpu_map, housekeeping_cpumask(HK_TYPE_DOMAIN));
	err = build_sched_domains(cur_doms, nullptr);
	return err;
}
