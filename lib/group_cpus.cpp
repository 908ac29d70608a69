// Even grouping of CPUs. Present CPUs are spread first, then the possible
// but absent ones, each stage over the nodes in proportion to their CPU
// counts (every node with CPUs in the set gets at least one group and
// never more groups than CPUs), filling each group with a CPU and then
// its thread siblings. The present mask is read once without the hotplug
// lock: a CPU added meanwhile falls into one stage or the other.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/group_cpus.h>
#include <orvek/slab.h>
#include <orvek/sort.h>

#include "cpu_topology.h"

namespace {

// Per node: its CPU count in the set, then the groups it was given.
// UINT_MAX marks a node with no CPU in the set.
struct node_groups {
	unsigned int id;
	union {
		unsigned int ngroups;
		unsigned int ncpus;
	};
};

// The node numbers a node bitmap can hold.
inline unsigned int node_bits()
{
	return min(nr_node_ids, (unsigned int)MAX_NUMNODES);
}

// Moves n CPUs from nmsk into the group: the lowest one left, then its
// thread siblings that are still in nmsk, and so on.
void grp_spread_init_one(struct cpumask *grpmsk, struct cpumask *nmsk, unsigned int cpus_per_grp)
{
	while (cpus_per_grp > 0) {
		unsigned int cpu = cpumask_first(nmsk);

		if (cpu >= nr_cpu_ids)
			return;
		cpumask_clear_cpu(cpu, nmsk);
		cpumask_set_cpu(cpu, grpmsk);
		cpus_per_grp--;

		const struct cpumask *siblmsk = topology_sibling_cpumask(cpu);
		for (int sibl = -1; cpus_per_grp > 0;) {
			sibl = (int)cpumask_next(sibl, siblmsk);
			if ((unsigned int)sibl >= nr_cpu_ids)
				break;
			if (!cpumask_test_and_clear_cpu(sibl, nmsk))
				continue;
			cpumask_set_cpu(sibl, grpmsk);
			cpus_per_grp--;
		}
	}
}

void free_node_to_cpumask(cpumask_var_t *masks)
{
	for (unsigned int node = 0; node < nr_node_ids; node++)
		free_cpumask_var(masks[node]);
	kfree(masks);
}

cpumask_var_t *alloc_node_to_cpumask(void)
{
	cpumask_var_t *masks = (cpumask_var_t *)kcalloc(nr_node_ids, sizeof(cpumask_var_t), GFP_KERNEL);

	if (!masks)
		return nullptr;
	for (unsigned int node = 0; node < nr_node_ids; node++) {
		if (!zalloc_cpumask_var(&masks[node], GFP_KERNEL)) {
			while (node-- > 0)
				free_cpumask_var(masks[node]);
			kfree(masks);
			return nullptr;
		}
	}
	return masks;
}

void build_node_to_cpumask(cpumask_var_t *masks)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		cpumask_set_cpu(cpu, masks[cpu_to_node((int)cpu)]);
}

// The 32-bit difference as a signed number: the unused entries (all ones)
// come first, then the nodes by ascending CPU count.
int ncpus_cmp_func(const void *l, const void *r)
{
	const struct node_groups *ln = (const struct node_groups *)l;
	const struct node_groups *rn = (const struct node_groups *)r;

	return (int)(ln->ncpus - rn->ncpus);
}

void alloc_nodes_groups(unsigned int numgrps, cpumask_var_t *node_to_cpumask, const struct cpumask *cpu_mask,
			const unsigned long *nodemsk, struct cpumask *nmsk, struct node_groups *node_groups)
{
	unsigned int n, remaining_ncpus = 0;

	for (n = 0; n < nr_node_ids; n++) {
		node_groups[n].id = n;
		node_groups[n].ncpus = UINT_MAX;
	}
	for_each_set_bit(n, nodemsk, node_bits()) {
		cpumask_and(nmsk, cpu_mask, node_to_cpumask[n]);
		unsigned int ncpus = cpumask_weight(nmsk);

		if (!ncpus)
			continue;
		remaining_ncpus += ncpus;
		node_groups[n].ncpus = ncpus;
	}

	numgrps = min(remaining_ncpus, numgrps);
	sort(node_groups, nr_node_ids, sizeof(node_groups[0]), ncpus_cmp_func, nullptr);

	// Smallest nodes first: max(1, G*c/R) rounds their share up to one
	// group without starving the larger nodes that follow.
	for (n = 0; n < nr_node_ids; n++) {
		if (node_groups[n].ncpus == UINT_MAX)
			continue;
		WARN_ON_ONCE(numgrps == 0);
		unsigned int ncpus = node_groups[n].ncpus;
		unsigned int ngroups = max(1u, numgrps * ncpus / remaining_ncpus);

		WARN_ON_ONCE(ngroups > ncpus);
		node_groups[n].ngroups = ngroups;
		remaining_ncpus -= ncpus;
		numgrps -= ngroups;
	}
}

// Spreads cpu_mask over the groups from startgrp on; returns the groups
// used or -ENOMEM.
int group_cpus_spread(unsigned int startgrp, unsigned int numgrps, cpumask_var_t *node_to_cpumask,
		      const struct cpumask *cpu_mask, struct cpumask *nmsk, struct cpumask *masks)
{
	unsigned int n, nodes = 0, done = 0, curgrp = startgrp, last_grp = numgrps;
	DECLARE_BITMAP(nodemsk, MAX_NUMNODES) = {};

	if (cpumask_empty(cpu_mask))
		return 0;

	for (n = 0; n < node_bits(); n++) {
		if (cpumask_intersects(cpu_mask, node_to_cpumask[n])) {
			__set_bit(n, nodemsk);
			nodes++;
		}
	}

	// Fewer groups than nodes: whole nodes per group, round robin.
	if (numgrps <= nodes) {
		for_each_set_bit(n, nodemsk, node_bits()) {
			cpumask_and(nmsk, cpu_mask, node_to_cpumask[n]);
			cpumask_or(&masks[curgrp], &masks[curgrp], nmsk);
			if (++curgrp == last_grp)
				curgrp = 0;
		}
		return (int)numgrps;
	}

	struct node_groups *node_groups =
		(struct node_groups *)kcalloc(nr_node_ids, sizeof(struct node_groups), GFP_KERNEL);
	if (!node_groups)
		return -ENOMEM;

	alloc_nodes_groups(numgrps, node_to_cpumask, cpu_mask, nodemsk, nmsk, node_groups);
	for (unsigned int i = 0; i < nr_node_ids; i++) {
		struct node_groups *nv = &node_groups[i];

		if (nv->ngroups == UINT_MAX)
			continue;
		cpumask_and(nmsk, cpu_mask, node_to_cpumask[nv->id]);
		unsigned int ncpus = cpumask_weight(nmsk);
		if (!ncpus)
			continue;
		WARN_ON_ONCE(nv->ngroups > ncpus);

		// The first ncpus % ngroups groups get one CPU more.
		unsigned int extra_grps = ncpus - nv->ngroups * (ncpus / nv->ngroups);
		for (unsigned int v = 0; v < nv->ngroups; v++, curgrp++) {
			unsigned int cpus_per_grp = ncpus / nv->ngroups;

			if (extra_grps) {
				cpus_per_grp++;
				--extra_grps;
			}
			if (curgrp >= last_grp)
				curgrp = 0;
			grp_spread_init_one(&masks[curgrp], nmsk, cpus_per_grp);
		}
		done += nv->ngroups;
	}
	kfree(node_groups);
	return (int)done;
}

} // namespace

extern "C" struct cpumask *group_cpus_evenly(unsigned int numgrps)
{
	unsigned int curgrp, nr_present = 0, nr_others = 0;
	cpumask_var_t *node_to_cpumask;
	cpumask_var_t nmsk, npresmsk;
	int ret = -ENOMEM;
	struct cpumask *masks = nullptr;

	// No group can take the CPUs.
	if (!numgrps)
		return nullptr;
	if (!zalloc_cpumask_var(&nmsk, GFP_KERNEL))
		return nullptr;
	if (!zalloc_cpumask_var(&npresmsk, GFP_KERNEL))
		goto fail_nmsk;
	node_to_cpumask = alloc_node_to_cpumask();
	if (!node_to_cpumask)
		goto fail_npresmsk;
	masks = (struct cpumask *)kcalloc(numgrps, sizeof(*masks), GFP_KERNEL);
	if (!masks)
		goto fail_node_to_cpumask;

	build_node_to_cpumask(node_to_cpumask);
	cpumask_copy(npresmsk, cpu_present_mask);

	ret = group_cpus_spread(0, numgrps, node_to_cpumask, npresmsk, nmsk, masks);
	if (ret < 0)
		goto fail_build_affinity;
	nr_present = (unsigned int)ret;

	// The absent CPUs continue after the groups the present ones used.
	curgrp = nr_present >= numgrps ? 0 : nr_present;
	cpumask_andnot(npresmsk, cpu_possible_mask, npresmsk);
	ret = group_cpus_spread(curgrp, numgrps, node_to_cpumask, npresmsk, nmsk, masks);
	if (ret >= 0)
		nr_others = (unsigned int)ret;

fail_build_affinity:
	if (ret >= 0)
		WARN_ON(nr_present + nr_others < numgrps);
fail_node_to_cpumask:
	free_node_to_cpumask(node_to_cpumask);
fail_npresmsk:
	free_cpumask_var(npresmsk);
fail_nmsk:
	free_cpumask_var(nmsk);
	if (ret < 0) {
		kfree(masks);
		return nullptr;
	}
	return masks;
}
