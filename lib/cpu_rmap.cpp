// CPU reverse maps and their interrupt glue. The map takes no lock: its
// updates run one at a time in the interrupt core's notification work
// (process context), and readers tolerate an entry being rewritten.
#include <orvek/bug.h>
#include <orvek/cpu_rmap.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/workqueue.h>

#include "cpu_topology.h"

namespace {

struct irq_glue {
	struct irq_affinity_notify notify;
	struct cpu_rmap *rmap;
	u16 index;
};

void cpu_rmap_release(struct kref *ref)
{
	kfree(container_of(ref, struct cpu_rmap, refcount));
}

void cpu_rmap_get(struct cpu_rmap *rmap)
{
	kref_get(&rmap->refcount);
}

// Takes the first neighbour of cpu in mask that is at most dist from its
// object, when that improves on cpu's own distance.
bool cpu_rmap_copy_neigh(struct cpu_rmap *rmap, unsigned int cpu, const struct cpumask *mask, u16 dist)
{
	unsigned int neigh;

	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			rmap->near[cpu].index = rmap->near[neigh].index;
			rmap->near[cpu].dist = dist;
			return true;
		}
	}
	return false;
}

void irq_cpu_rmap_notify(struct irq_affinity_notify *notify, const cpumask_t *mask)
{
	struct irq_glue *glue = container_of(notify, struct irq_glue, notify);
	int rc = cpu_rmap_update(glue->rmap, glue->index, mask);

	if (rc)
		pr_warn("irq_cpu_rmap_notify: update failed: %d\n", rc);
}

void irq_cpu_rmap_release(struct kref *ref)
{
	struct irq_glue *glue = container_of(ref, struct irq_glue, notify.kref);

	glue->rmap->obj[glue->index] = nullptr;
	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

} // namespace

extern "C" {

struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	struct cpu_rmap *rmap;
	unsigned int cpu;

	// Every CPU gets an object index below size: none exists for 0.
	if (!size || size > 0xffff)
		return nullptr;

	size_t obj_offset = ALIGN(sizeof(*rmap) + nr_cpu_ids * sizeof(rmap->near[0]), sizeof(void *));
	rmap = (struct cpu_rmap *)kzalloc(obj_offset + size * sizeof(rmap->obj[0]), flags);
	if (!rmap)
		return nullptr;

	kref_init(&rmap->refcount);
	rmap->obj = (void **)((char *)rmap + obj_offset);

	// Until affinities are known, CPUs are dealt round robin at unknown
	// distance, so every CPU, even one not yet online, has an object.
	for_each_possible_cpu(cpu) {
		rmap->near[cpu].index = (u16)(cpu % size);
		rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
	}
	rmap->size = (u16)size;
	return rmap;
}

int cpu_rmap_put(struct cpu_rmap *rmap)
{
	return kref_put(&rmap->refcount, cpu_rmap_release);
}

int cpu_rmap_add(struct cpu_rmap *rmap, void *obj)
{
	BUG_ON(rmap->used >= rmap->size);
	u16 index = rmap->used++;
	rmap->obj[index] = obj;
	return index;
}

int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity)
{
	cpumask_var_t update_mask;
	unsigned int cpu;

	if (unlikely(!zalloc_cpumask_var(&update_mask, GFP_KERNEL)))
		return -ENOMEM;

	// CPUs for which this object was nearest must look again.
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
			cpumask_set_cpu(cpu, update_mask);
		}
	}

	// The new affinity is at distance 0; its nodes' CPUs look again.
	for_each_cpu(cpu, affinity) {
		rmap->near[cpu].index = index;
		rmap->near[cpu].dist = 0;
		int node = cpu_to_node((int)cpu);
		if (node_valid(node))
			cpumask_or(update_mask, update_mask, cpumask_of_node(node));
	}

	for_each_cpu(cpu, update_mask) {
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_sibling_cpumask(cpu), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_core_cpumask(cpu), 2))
			continue;
		int node = cpu_to_node((int)cpu);
		if (node_valid(node))
			cpu_rmap_copy_neigh(rmap, cpu, cpumask_of_node(node), 3);
	}

	free_cpumask_var(update_mask);
	return 0;
}

void free_irq_cpu_rmap(struct cpu_rmap *rmap)
{
	if (!rmap)
		return;
	// Each unregistration drops a glue's reference; its release clears
	// the slot and drops the glue's map reference.
	for (u16 index = 0; index < rmap->used; index++) {
		struct irq_glue *glue = (struct irq_glue *)rmap->obj[index];

		if (glue)
			irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}
	cpu_rmap_put(rmap);
}

int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq)
{
	struct irq_glue *glue = (struct irq_glue *)kzalloc(sizeof(*glue), GFP_KERNEL);
	int rc;

	if (!glue)
		return -ENOMEM;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	rc = cpu_rmap_add(rmap, glue);
	glue->index = (u16)rc;

	rc = irq_set_affinity_notifier((unsigned int)irq, &glue->notify);
	if (rc) {
		rmap->obj[glue->index] = nullptr;
		cpu_rmap_put(glue->rmap);
		kfree(glue);
	}
	return rc;
}

} // extern "C"
