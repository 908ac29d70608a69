// The load balancer's arithmetic: classifying a group of CPUs, choosing
// the busier of two groups, and how much to move between the busiest
// group and the local one. Nothing here touches a run queue or a lock, so
// the host tests build it as it is.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define LB_CAPACITY_SCALE 1024UL

// In order of increasing need to be relieved.
enum group_type {
	group_has_spare = 0,
	group_fully_busy = 1,
	group_misfit_task = 2,
	group_asym_packing = 3,
	group_imbalanced = 4,
	group_overloaded = 5,
};

enum migration_type {
	migrate_load = 0,
	migrate_util = 1,
	migrate_task = 2,
	migrate_misfit = 3,
};

enum cpu_idle_type {
	CPU_IDLE = 0,
	CPU_NOT_IDLE = 1,
	CPU_NEWLY_IDLE = 2,
	CPU_MAX_IDLE_TYPES = 3,
};

// Statistics of one group.
struct sg_lb_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned long group_runnable;
	unsigned int sum_nr_running;
	unsigned int sum_h_nr_running;
	unsigned int idle_cpus;
	unsigned int group_weight;
	enum group_type group_type;
	unsigned int group_asym_packing;
	unsigned long group_misfit_task_load;
	unsigned int group_imbalanced;	// the capacity object's imbalance mark
};

static inline bool group_has_capacity(unsigned int imbalance_pct, const struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running < sgs->group_weight)
		return true;
	if (sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100)
		return false;
	return sgs->group_capacity * 100 > sgs->group_util * imbalance_pct;
}

static inline bool group_is_overloaded(unsigned int imbalance_pct, const struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running <= sgs->group_weight)
		return false;
	if (sgs->group_capacity * 100 < sgs->group_util * imbalance_pct)
		return true;
	return sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100;
}

static inline enum group_type group_classify(unsigned int imbalance_pct, const struct sg_lb_stats *sgs)
{
	if (group_is_overloaded(imbalance_pct, sgs))
		return group_overloaded;
	if (sgs->group_imbalanced)
		return group_imbalanced;
	if (sgs->group_asym_packing)
		return group_asym_packing;
	if (sgs->group_misfit_task_load)
		return group_misfit_task;
	if (!group_has_capacity(imbalance_pct, sgs))
		return group_fully_busy;
	return group_has_spare;
}

// Whether candidate s is a busier group than the current busiest b (both
// with fair tasks; the asymmetric-capacity and packing rules are left to
// the caller).
static inline bool lb_busier_group(const struct sg_lb_stats *s, const struct sg_lb_stats *b)
{
	if (!s->sum_h_nr_running)
		return false;
	if (s->group_type > b->group_type)
		return true;
	if (s->group_type < b->group_type)
		return false;
	switch (s->group_type) {
	case group_overloaded:
	case group_fully_busy:
		return s->avg_load > b->avg_load;
	case group_imbalanced:
		return false;
	case group_asym_packing:
		return true;
	case group_misfit_task:
		return s->group_misfit_task_load >= b->group_misfit_task_load;
	case group_has_spare:
		if (s->idle_cpus != b->idle_cpus)
			return s->idle_cpus < b->idle_cpus;
		return s->sum_nr_running > b->sum_nr_running;
	}
	return false;
}

// What a domain-level decision needs besides the two groups.
struct lb_domain {
	unsigned int imbalance_pct;
	bool share_pkg;	      // SD_SHARE_PKG_RESOURCES
	bool numa;	      // SD_NUMA
	bool asym_capacity;   // SD_ASYM_CPUCAPACITY
	bool prefer_sibling;  // the child domain prefers siblings
	unsigned int imb_numa_nr;
	unsigned long total_load;
	unsigned long total_capacity;
	enum cpu_idle_type idle;
};

struct lb_decision {
	bool balanced;
	enum migration_type migration_type;
	long imbalance;
};

// The imbalance between local group l and busiest group b (both already
// classified; l->avg_load and b->avg_load set for overloaded groups).
static inline struct lb_decision lb_calculate_imbalance(const struct lb_domain *d, struct sg_lb_stats *l,
							 struct sg_lb_stats *b)
{
	struct lb_decision r = {false, migrate_load, 0};
	unsigned long domain_avg;

	if (b->group_type == group_misfit_task) {
		if (d->asym_capacity) {
			r.migration_type = migrate_misfit;
			r.imbalance = 1;
		} else {
			r.migration_type = migrate_load;
			r.imbalance = (long)b->group_misfit_task_load;
		}
		return r;
	}
	if (b->group_type == group_asym_packing) {
		r.migration_type = migrate_task;
		r.imbalance = b->sum_h_nr_running;
		return r;
	}
	if (b->group_type == group_imbalanced) {
		r.migration_type = migrate_task;
		r.imbalance = 1;
		return r;
	}
	if (l->group_type > b->group_type)
		goto balanced;
	if (l->group_type == group_overloaded) {
		if (l->avg_load >= b->avg_load)
			goto balanced;
		domain_avg = d->total_load * LB_CAPACITY_SCALE / d->total_capacity;
		if (l->avg_load >= domain_avg)
			goto balanced;
		if (100 * b->avg_load <= d->imbalance_pct * l->avg_load)
			goto balanced;
	}
	if (!(d->prefer_sibling && l->group_type == group_has_spare && b->sum_nr_running > l->sum_nr_running + 1)) {
		if (b->group_type != group_overloaded) {
			if (d->idle == CPU_NOT_IDLE)
				goto balanced;
			if (b->group_weight > 1 && l->idle_cpus <= b->idle_cpus + 1)
				goto balanced;
			if (b->sum_h_nr_running == 1)
				goto balanced;
		}
	}

	if (l->group_type == group_has_spare) {
		if (b->group_type > group_fully_busy && !d->share_pkg) {
			r.migration_type = migrate_util;
			unsigned long cap = l->group_capacity > l->group_util ? l->group_capacity : l->group_util;
			r.imbalance = (long)(cap - l->group_util);
			if (r.imbalance == 0 && d->idle != CPU_NOT_IDLE) {
				r.migration_type = migrate_task;
				r.imbalance = 1;
			}
			goto out;
		}
		r.migration_type = migrate_task;
		if (b->group_weight == 1 || d->prefer_sibling) {
			long diff = (long)b->sum_nr_running - (long)l->sum_nr_running;
			r.imbalance = diff > 0 ? diff : 0;
		} else {
			long diff = (long)l->idle_cpus - (long)b->idle_cpus;
			r.imbalance = diff > 0 ? diff : 0;
		}
		if (d->numa && l->sum_nr_running + 1 <= d->imb_numa_nr && r.imbalance <= 2)
			r.imbalance = 0;
		r.imbalance >>= 1;
		goto out;
	}
	if (l->group_type < group_overloaded) {
		l->avg_load = l->group_load * LB_CAPACITY_SCALE / l->group_capacity;
		if (l->avg_load >= b->avg_load)
			goto balanced;
		domain_avg = d->total_load * LB_CAPACITY_SCALE / d->total_capacity;
		if (l->avg_load >= domain_avg)
			goto balanced;
	}
	domain_avg = d->total_load * LB_CAPACITY_SCALE / d->total_capacity;
	{
		unsigned long a = (b->avg_load - domain_avg) * b->group_capacity;
		unsigned long c = (domain_avg - l->avg_load) * l->group_capacity;
		r.migration_type = migrate_load;
		r.imbalance = (long)((a < c ? a : c) / LB_CAPACITY_SCALE);
	}
out:
	if (r.imbalance == 0)
		goto balanced;
	return r;
balanced:
	r.balanced = true;
	r.imbalance = 0;
	return r;
}
