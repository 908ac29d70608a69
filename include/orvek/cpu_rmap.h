// CPU reverse maps: for every CPU, the object of a set (typically the
// receive queues of a device, each bound to an interrupt) nearest to it,
// kept up to date as the objects' CPU affinities change. Distances: 0 in
// the object's affinity, 1 a thread sibling of such a CPU, 2 in the same
// core (package), 3 in the same NUMA node, CPU_RMAP_DIST_INF unknown.
#pragma once

#include <orvek/compiler.h>
#include <orvek/cpumask.h>
#include <orvek/gfp.h>
#include <orvek/kref.h>
#include <orvek/types.h>

#define CPU_RMAP_DIST_INF 0xffff

struct cpu_rmap {
	struct kref refcount; // the creator's, plus one per linked interrupt
	u16 size;	      // capacity of obj
	u16 used;	      // objects added
	void **obj;	      // after near[], in the same allocation
	struct {
		u16 index;
		u16 dist;
	} near[];	      // one per CPU number below nr_cpu_ids
};

__BEGIN_DECLS
// NULL for size 0 or above 65535, or when memory runs out.
struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
// 1 when this dropped the last reference (the map is freed), else 0.
int cpu_rmap_put(struct cpu_rmap *rmap);
int cpu_rmap_add(struct cpu_rmap *rmap, void *obj);
// Recomputes the nearest objects after object index got affinity; may
// sleep; 0 or -ENOMEM.
int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity);
void free_irq_cpu_rmap(struct cpu_rmap *rmap);
int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq);
__END_DECLS

static inline u16 cpu_rmap_lookup_index(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->near[cpu].index;
}

static inline void *cpu_rmap_lookup_obj(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->obj[rmap->near[cpu].index];
}

static inline struct cpu_rmap *alloc_irq_cpu_rmap(unsigned int size)
{
	return alloc_cpu_rmap(size, GFP_KERNEL);
}
