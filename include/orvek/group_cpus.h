// Grouping of all possible CPUs into N groups, spread evenly over NUMA
// nodes and keeping thread siblings together: the CPU sets of N interrupt
// vectors or queues.
#pragma once

#include <orvek/compiler.h>
#include <orvek/cpumask.h>

__BEGIN_DECLS
// numgrps full-size masks covering every possible CPU once, or NULL when
// memory runs out; the caller frees the array with kfree. Sleeps.
struct cpumask *group_cpus_evenly(unsigned int numgrps);
__END_DECLS
