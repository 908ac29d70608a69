// x86 processor topology: each CPU's identification record and the masks
// of CPUs that share a thread core, a package, a die or a cache.
#pragma once

#include <arch/setup.h>
#include <orvek/compiler.h>
#include <orvek/cpumask.h>
#include <orvek/percpu.h>

// The node of a CPU as firmware tables gave it (setup_percpu.cpp).
int early_cpu_to_node(int cpu);

__BEGIN_DECLS
DECLARE_PER_CPU(struct cpuinfo_x86, cpu_info);
DECLARE_PER_CPU(cpumask_var_t, cpu_sibling_map);
DECLARE_PER_CPU(cpumask_var_t, cpu_core_map);
DECLARE_PER_CPU(cpumask_var_t, cpu_die_map);
DECLARE_PER_CPU(cpumask_var_t, cpu_llc_shared_map);
DECLARE_PER_CPU(cpumask_var_t, cpu_l2c_shared_map);
extern unsigned int __max_logical_packages;
extern unsigned int __max_smt_threads;

const struct cpumask *topology_sibling_cpumask(unsigned int cpu);
const struct cpumask *topology_core_cpumask(unsigned int cpu);
const struct cpumask *cpu_llc_shared_mask(unsigned int cpu);
int topology_phys_to_logical_pkg(unsigned int phys_pkg);
// Whether cpu is the first hardware thread of its core.
bool topology_is_primary_thread(unsigned int cpu);
bool topology_smt_supported(void);
// Reads this CPU's APIC ID and its thread, core and package numbers.
void detect_cpu_topology(struct cpuinfo_x86 *c);
__END_DECLS
