// The processor and NUMA topology services that the CPU-mask helpers use,
// declared here until the platform's own topology interface exists: the
// node of a CPU, the number of node numbers, each node's CPU mask, and the
// thread-sibling and core (package) masks of a CPU.
#pragma once

#include <orvek/compiler.h>
#include <orvek/cpumask.h>

__BEGIN_DECLS
extern unsigned int nr_node_ids;
extern cpumask_var_t node_to_cpumask_map[];
int cpu_to_node(int cpu);
const struct cpumask *topology_sibling_cpumask(unsigned int cpu);
const struct cpumask *topology_core_cpumask(unsigned int cpu);
__END_DECLS

// A node outside the node numbers has no CPUs: an empty-mask answer rather
// than a read past the table.
static inline bool node_valid(int node)
{
	return node >= 0 && (unsigned int)node < nr_node_ids;
}

static inline const struct cpumask *cpumask_of_node(int node)
{
	return node_to_cpumask_map[node];
}
