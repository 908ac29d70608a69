// The arithmetic of choosing a CPU for a waking, forked or exec'ing fair
// task: the wide-wake test, the weighted affine comparison, the fit test
// and the comparison of groups on the slow path. Nothing here reads a run
// queue, so the host tests build it as it is.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include "balance_rules.h"

// A waker and wakee that keep switching partners (a server with many
// clients) are not pulled into one cache: the spread of partners would
// overload it. factor is the number of CPUs sharing the waker's cache.
static inline bool wake_wide_rule(unsigned int waker_flips, unsigned int wakee_flips, unsigned int factor)
{
	unsigned int master = waker_flips > wakee_flips ? waker_flips : wakee_flips;
	unsigned int slave = waker_flips > wakee_flips ? wakee_flips : waker_flips;
	if (slave < factor || (u64)master < (u64)slave * factor)
		return false;
	return true;
}

struct wake_affine_loads {
	unsigned long this_load;     // fair load of the waking CPU
	unsigned long prev_load;     // fair load of the wakee's previous CPU
	unsigned long task_load;     // the wakee's hierarchical load
	unsigned long current_load;  // the waker's hierarchical load (sync only)
	unsigned long this_capacity;
	unsigned long prev_capacity;
	unsigned int imbalance_pct;
	bool sync;
};

// True when the waking CPU, with the wakee added (and, on a sync wake-up,
// the waker gone), is less loaded relative to its capacity than the
// previous CPU without the wakee; the previous CPU keeps a bias of half the
// domain's imbalance margin because its cache is warm.
static inline bool wake_affine_weight_rule(const struct wake_affine_loads *w)
{
	s64 this_eff = (s64)w->this_load;
	if (w->sync) {
		if (w->current_load > w->this_load)
			return true;
		this_eff -= (s64)w->current_load;
	}
	this_eff += (s64)w->task_load;
	this_eff *= 100;
	this_eff *= (s64)w->prev_capacity;

	s64 prev_eff = (s64)w->prev_load - (s64)w->task_load;
	prev_eff *= 100 + ((s64)w->imbalance_pct - 100) / 2;
	prev_eff *= (s64)w->this_capacity;
	if (w->sync)
		prev_eff += 1;
	return this_eff < prev_eff;
}

// A task of this utilisation leaves a fifth of the capacity free.
static inline bool util_fits_capacity(unsigned long util, unsigned long capacity)
{
	return util * 1280 < capacity * 1024;
}

// Wake-up statistics of a group on the slow path, as if the task had left
// its CPU.
struct sg_wakeup_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned long group_runnable;
	unsigned long max_capacity;
	unsigned int sum_nr_running;
	unsigned int sum_h_nr_running;
	unsigned int idle_cpus;
	unsigned int group_weight;
	enum group_type group_type;
	unsigned int group_misfit_task_load;
};

// Whether candidate should replace the idlest group found so far.
static inline bool idlest_group_better(const struct sg_wakeup_stats *cand, const struct sg_wakeup_stats *idlest)
{
	if (cand->group_type < idlest->group_type)
		return true;
	if (cand->group_type > idlest->group_type)
		return false;
	switch (cand->group_type) {
	case group_overloaded:
	case group_fully_busy:
		return cand->avg_load < idlest->avg_load;
	case group_imbalanced:
	case group_asym_packing:
		return false;
	case group_misfit_task:
		return cand->max_capacity > idlest->max_capacity;
	case group_has_spare:
		if (cand->idle_cpus > idlest->idle_cpus)
			return true;
		return cand->idle_cpus == idlest->idle_cpus && cand->group_util < idlest->group_util;
	}
	return false;
}

// The final choice between the local group and the idlest other group of
// a domain without NUMA placement: true to go to the idlest group.
static inline bool idlest_group_wins(const struct sg_wakeup_stats *local, const struct sg_wakeup_stats *idlest,
				     unsigned int imbalance_pct, bool numa)
{
	if (local->group_type < idlest->group_type)
		return false;
	if (local->group_type > idlest->group_type)
		return true;
	switch (local->group_type) {
	case group_overloaded:
	case group_fully_busy: {
		unsigned long imbalance = LB_CAPACITY_SCALE * (imbalance_pct - 100) / 100;
		if (numa && idlest->avg_load + imbalance >= local->avg_load)
			return false;
		if (idlest->avg_load >= local->avg_load + imbalance)
			return false;
		if (100 * local->avg_load <= imbalance_pct * idlest->avg_load)
			return false;
		return true;
	}
	case group_imbalanced:
	case group_asym_packing:
		return false;
	case group_misfit_task:
		return local->max_capacity < idlest->max_capacity;
	case group_has_spare:
		return local->idle_cpus < idlest->idle_cpus;
	}
	return false;
}

// How many CPUs of a cache a wake-up may scan for an idle one, from the
// cache's summed utilisation: none at about 85 % busy with a margin of 117.
static inline int idle_scan_budget(unsigned long sum_util, unsigned int llc_weight, unsigned int imbalance_pct)
{
	unsigned long x = sum_util / llc_weight;
	s64 tmp = (s64)(x * imbalance_pct);
	tmp = tmp * tmp / 10240000;
	if (tmp > 1024)
		tmp = 1024;
	return (int)(((1024 - tmp) * (s64)llc_weight) >> 10);
}
