// Scheduling domains: the per-CPU hierarchy of CPU sets that balancing
// and wake-up placement walk, and the partitions that own root domains.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct cpumask;

// Domain flags (sched_domain.flags).
#define SD_BALANCE_NEWIDLE 0x0001
#define SD_BALANCE_EXEC 0x0002
#define SD_BALANCE_FORK 0x0004
#define SD_BALANCE_WAKE 0x0008
#define SD_WAKE_AFFINE 0x0010
#define SD_ASYM_CPUCAPACITY 0x0020
#define SD_ASYM_CPUCAPACITY_FULL 0x0040
#define SD_SHARE_CPUCAPACITY 0x0080
#define SD_SHARE_PKG_RESOURCES 0x0100
#define SD_SERIALIZE 0x0200
#define SD_ASYM_PACKING 0x0400
#define SD_PREFER_SIBLING 0x0800
#define SD_OVERLAP 0x1000
#define SD_NUMA 0x2000
#define __SD_FLAG_CNT 14

struct sched_domain_attr {
	int relax_domain_level;	 // -1: the default level
};

__BEGIN_DECLS
// Replaces the current partitions by doms_new (ndoms_new masks; null for
// one partition of the active housekeeping CPUs). Ownership of doms_new
// and dattr_new passes to the scheduler.
void partition_sched_domains(int ndoms_new, struct cpumask *doms_new, struct sched_domain_attr *dattr_new);
struct cpumask *alloc_sched_domains(unsigned int ndoms);
void free_sched_domains(struct cpumask *doms, unsigned int ndoms);
// Builds the first partition at the scheduler's multiprocessor set-up.
int sched_init_domains(const struct cpumask *cpu_map);
// Platform topology: the CPUs sharing cpu's last-level cache, and its
// cluster.
const struct cpumask *cpu_coregroup_mask(unsigned int cpu);
const struct cpumask *cpu_clustergroup_mask(unsigned int cpu);
__END_DECLS
