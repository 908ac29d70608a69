// Test doubles for the services the vmalloc address-space code calls: TLB
// flushes and page-table clears are recorded, the purge notifier chain is
// a plain list.
#include "vmalloc_doubles.h"

#include <orvek/atomic.h>
#include <orvek/errno.h>
#include <orvek/notifier.h>

atomic_t __num_online_cpus = ATOMIC_INIT(1);
unsigned long vmalloc_base = 0xffffc90000000000UL;

namespace vtest {
std::vector<std::pair<unsigned long, unsigned long>> flushes;
std::vector<std::pair<unsigned long, unsigned long>> unmaps;
} // namespace vtest

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	vtest::flushes.emplace_back(start, end);
}

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	vtest::unmaps.emplace_back(start, end);
}

extern "C" void purge_fragmented_blocks_allcpus(void) {}
extern "C" void vmap_blocks_init_cpus(void) {}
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
