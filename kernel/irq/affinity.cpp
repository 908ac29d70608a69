// Spreading the vectors of multi-queue devices evenly over the CPUs.
#include "internals.h"

#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/group_cpus.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

extern cpumask_var_t irq_default_affinity;

extern "C" {

static void default_calc_sets(struct irq_affinity *affd, unsigned int affvecs)
{
	affd->nr_sets = 1;
	affd->set_size[0] = affvecs;
}

static const struct cpumask *default_affinity(void)
{
	return irq_default_affinity ? irq_default_affinity : cpu_possible_mask;
}

struct irq_affinity_desc *irq_create_affinity_masks(unsigned int nvecs, struct irq_affinity *affd)
{
	unsigned int affvecs, curvec, usedvecs, i;
	struct irq_affinity_desc *masks;

	if (nvecs > affd->pre_vectors + affd->post_vectors)
		affvecs = nvecs - affd->pre_vectors - affd->post_vectors;
	else
		affvecs = 0;

	if (!affd->calc_sets)
		affd->calc_sets = default_calc_sets;
	affd->calc_sets(affd, affvecs);

	if (WARN_ON_ONCE(affd->nr_sets > IRQ_AFFINITY_MAX_SETS))
		return nullptr;
	if (!affvecs)
		return nullptr;

	masks = (struct irq_affinity_desc *)kcalloc(nvecs, sizeof(*masks), GFP_KERNEL);
	if (!masks)
		return nullptr;

	for (curvec = 0; curvec < affd->pre_vectors; curvec++)
		cpumask_copy(&masks[curvec].mask, default_affinity());

	for (i = 0, usedvecs = 0; i < affd->nr_sets; i++) {
		unsigned int this_vecs = affd->set_size[i];
		struct cpumask *result = group_cpus_evenly(this_vecs);

		if (!result) {
			kfree(masks);
			return nullptr;
		}
		for (unsigned int j = 0; j < this_vecs; j++)
			cpumask_copy(&masks[curvec + j].mask, &result[j]);
		kfree(result);
		curvec += this_vecs;
		usedvecs += this_vecs;
	}

	// The rest, and the post vectors, take the default affinity.
	curvec = affd->pre_vectors + min_t(unsigned int, affvecs, usedvecs);
	for (; curvec < nvecs; curvec++)
		cpumask_copy(&masks[curvec].mask, default_affinity());

	for (i = affd->pre_vectors; i < nvecs - affd->post_vectors; i++)
		masks[i].is_managed = 1;
	return masks;
}

unsigned int irq_calc_affinity_vectors(unsigned int minvec, unsigned int maxvec, const struct irq_affinity *affd)
{
	unsigned int resv = affd->pre_vectors + affd->post_vectors;
	unsigned int set_vecs;

	if (resv > minvec)
		return 0;
	if (affd->calc_sets) {
		set_vecs = maxvec - resv;
	} else {
		// Read under the CPU-hotplug read lock once CPU hotplug exists.
		set_vecs = cpumask_weight(cpu_possible_mask);
	}
	return resv + min_t(unsigned int, set_vecs, maxvec - resv);
}

} // extern "C"
