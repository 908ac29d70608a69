// Separately allocated CPU masks, the distributing selectors (per-CPU
// state) and the node-aware spread.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/slab.h>

#include "cpu_topology.h"


// The CPU the distributing selectors returned last on this CPU. Read and
// written with two separate per-CPU accesses: a preemption in between only
// makes the spread less even.
static DEFINE_PER_CPU(int, distribute_cpu_mask_prev);

namespace {

// The first bit at or above offset, else the first below it.
unsigned long find_next_bit_wrap(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	unsigned long bit = find_next_bit(addr, size, offset);

	if (bit < size)
		return bit;
	offset = min(offset, size);
	bit = find_first_bit(addr, offset);
	return bit < offset ? bit : size;
}

unsigned long find_next_and_bit_wrap(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				     unsigned long offset)
{
	unsigned long bit = find_next_and_bit(addr1, addr2, size, offset);

	if (bit < size)
		return bit;
	offset = min(offset, size);
	bit = find_first_and_bit(addr1, addr2, offset);
	return bit < offset ? bit : size;
}

} // namespace

extern "C" {

bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	*mask = (struct cpumask *)__kmalloc_node(cpumask_size(), flags, node);
	return *mask != nullptr;
}

void free_cpumask_var(cpumask_var_t mask)
{
	kfree(mask);
}

void alloc_bootmem_cpumask_var(cpumask_var_t *mask)
{
	*mask = (struct cpumask *)memblock_alloc_try_nid(cpumask_size(), 64, 0, 0, NUMA_NO_NODE);
	if (!*mask)
		panic("%s: Failed to allocate %u bytes\n", "alloc_bootmem_cpumask_var", cpumask_size());
}

void free_bootmem_cpumask_var(cpumask_var_t mask)
{
	memblock_free(mask, cpumask_size());
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	unsigned int prev = (unsigned int)__this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = find_next_bit_wrap(cpumask_bits(srcp), nr_cpumask_bits, prev + 1);

	if (next < nr_cpumask_bits)
		__this_cpu_write(distribute_cpu_mask_prev, (int)next);
	return next;
}

unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	unsigned int prev = (unsigned int)__this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next =
		find_next_and_bit_wrap(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits, prev + 1);

	if (next < nr_cpumask_bits)
		__this_cpu_write(distribute_cpu_mask_prev, (int)next);
	return next;
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	unsigned int cpu, online = num_online_cpus();

	// The calling CPU is online: a count of zero is a broken mask.
	BUG_ON(!online);
	i %= online;
	if (!node_valid(node)) {
		cpu = cpumask_nth(i, cpu_online_mask);
	} else {
		const struct cpumask *nmask = cpumask_of_node(node);

		cpu = cpumask_nth_and(i, cpu_online_mask, nmask);
		if (cpu < nr_cpu_ids)
			return cpu;
		i -= cpumask_weight_and(cpu_online_mask, nmask);
		cpu = cpumask_nth_andnot(i, cpu_online_mask, nmask);
	}
	// Only an online count out of step with the online mask gets here.
	BUG_ON(cpu >= nr_cpu_ids);
	return cpu;
}

} // extern "C"
