// For suites that compare the page allocator's counters before and after
// a stress: freed pages may sit on the per-CPU lists and counter changes in
// the per-CPU differentials until these are drained and folded.
#pragma once

#include <orvek/cpumask.h>
#include <orvek/mm.h>
#include <orvek/vmstat.h>

#include "../../mm/internal.h"

// Drains every CPU's lists and folds every CPU's counter differences.
static inline void drain_and_fold()
{
	struct zone *z;
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		for_each_populated_zone(z) drain_pages_zone(cpu, z);
	}
	for_each_online_cpu(cpu) cpu_vm_stats_fold((int)cpu);
}
