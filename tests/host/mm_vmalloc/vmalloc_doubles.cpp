// Test doubles for the services the vmalloc address-space code calls: TLB
// flushes and page-table clears are recorded, the purge notifier chain is
// a plain list.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kernel_names.h"

#include "vmalloc_doubles.h"

#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/notifier.h>
#include <orvek/radix-tree.h>
#include <orvek/vmalloc_map.h>

atomic_t __num_online_cpus = ATOMIC_INIT(1);
unsigned long vmalloc_base = 0xffffc90000000000UL;

namespace vtest {
std::vector<std::pair<unsigned long, unsigned long>> flushes;
std::vector<std::pair<unsigned long, unsigned long>> unmaps;
std::vector<std::pair<unsigned long, unsigned long>> maps;
} // namespace vtest

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	vtest::flushes.emplace_back(start, end);
}

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	vtest::unmaps.emplace_back(start, end);
}

u64 __supported_pte_mask = ~0ULL;
struct cpumask __cpu_possible_mask; // every stand-in processor, see set_all_possible

// The spare nodes live in per-CPU memory, which the leak checker does not
// scan: they are released when the process ends.
static void free_spare_nodes()
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		kmem_cache_free(vmap_area_cachep, per_cpu(ne_fit_preload_node, cpu));
}

void vtest::set_all_possible()
{
	radix_tree_init(); // the block index is an xarray
	atexit(free_spare_nodes);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
}

extern "C" int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t, struct page **,
					  unsigned int)
{
	vtest::maps.emplace_back(addr, end);
	return 0;
}
extern "C" void vfree_deferred_init_cpus(void) {}

extern "C" int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	nb->next = nh->head;
	nh->head = nb;
	return 0;
}

extern "C" int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	for (struct notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

extern "C" int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	for (struct notifier_block *nb = nh->head; nb; nb = nb->next)
		ret = nb->notifier_call(nb, val, v);
	return ret;
}
