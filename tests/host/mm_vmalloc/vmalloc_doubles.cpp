// Test doubles for the services the vmalloc address-space code calls: TLB
// flushes and page-table clears are recorded, the purge notifier chain is
// a plain list.
#include <algorithm>
#include <cstdlib>
#include <map>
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
// A user-space window, so that tests that back areas with memory can map
// pages there; the address-space code does not care where the window is.
unsigned long vmalloc_base = 0x200000000000UL;

namespace vtest {
std::vector<std::pair<unsigned long, unsigned long>> flushes;
std::vector<std::pair<unsigned long, unsigned long>> unmaps;
std::vector<std::pair<unsigned long, unsigned long>> maps;
std::map<unsigned long, struct page *> mapped;
int (*map_hook)(unsigned long addr, unsigned long end, struct page **pages);
void (*unmap_hook)(unsigned long addr);
} // namespace vtest

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	vtest::flushes.emplace_back(start, end);
}

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	vtest::unmaps.emplace_back(start, end);
	auto first = vtest::mapped.lower_bound(start), last = vtest::mapped.lower_bound(end);
	if (vtest::unmap_hook)
		for (auto it = first; it != last; ++it)
			vtest::unmap_hook(it->first);
	vtest::mapped.erase(first, last);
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

extern "C" int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t, struct page **pages,
					  unsigned int)
{
	vtest::maps.emplace_back(addr, end);
	for (unsigned long a = addr; a < end; a += PAGE_SIZE)
		vtest::mapped[a] = pages[(a - addr) / PAGE_SIZE];
	if (vtest::map_hook)
		return vtest::map_hook(addr, end, pages);
	return 0;
}
// The entry points' own set-up, when a test links them.
extern "C" __attribute__((weak)) void vfree_deferred_init_cpus(void) {}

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

// ---- Checks of the three sets ----

// The standard sort here, not the kernel's.
#undef sort

namespace vtest {

void ensure_init()
{
	if (vmap_initialized)
		return;
	set_all_possible();
	vmalloc_init();
}

static std::vector<range> ranges_of(struct list_head *head)
{
	std::vector<range> out;
	struct vmap_area *va;
	list_for_each_entry(va, head, list)
		out.push_back({va->va_start, va->va_end});
	return out;
}

std::vector<range> free_ranges()
{
	return ranges_of(&free_vmap_area_list);
}

std::vector<range> lazy_ranges()
{
	return ranges_of(&purge_vmap_area_list);
}

void purge_all()
{
	mutex_lock(&vmap_purge_lock);
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	mutex_unlock(&vmap_purge_lock);
}

// Recomputes subtree_max_size bottom-up; reports a stored value that
// differs, and collects the in-order walk.
static unsigned long check_subtree(struct rb_node *n, std::vector<range> &inorder, std::string &err)
{
	if (!n)
		return 0;
	struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	unsigned long l = check_subtree(n->rb_left, inorder, err);
	inorder.push_back({va->va_start, va->va_end});
	unsigned long r = check_subtree(n->rb_right, inorder, err);
	unsigned long m = std::max({va->va_end - va->va_start, l, r});
	if (err.empty() && va->subtree_max_size != m)
		err = "subtree_max_size of " + std::to_string(va->va_start) + " is " +
		      std::to_string(va->subtree_max_size) + ", expected " + std::to_string(m);
	return m;
}

static void inorder_of(struct rb_node *n, std::vector<range> &out)
{
	if (!n)
		return;
	struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	inorder_of(n->rb_left, out);
	out.push_back({va->va_start, va->va_end});
	inorder_of(n->rb_right, out);
}

std::string check_sets()
{
	std::string err;
	std::vector<range> tree;
	unsigned long root_max = check_subtree(free_vmap_area_root.rb_node, tree, err);
	if (!err.empty())
		return err;
	std::vector<range> fl = free_ranges();
	if (tree != fl)
		return "free tree and free list differ";
	unsigned long largest = 0;
	for (size_t i = 0; i < fl.size(); i++) {
		if (fl[i].start >= fl[i].end)
			return "empty free area";
		if (i && fl[i - 1].end >= fl[i].start)
			return "free areas adjacent or overlapping at " + std::to_string(fl[i].start);
		largest = std::max(largest, fl[i].end - fl[i].start);
	}
	if (root_max != largest)
		return "root value is not the largest free area";

	std::vector<range> busy, lazy = lazy_ranges(), bt, lt;
	busy = ranges_of(&vmap_area_list);
	inorder_of(vmap_area_root.rb_node, bt);
	inorder_of(purge_vmap_area_root.rb_node, lt);
	if (bt != busy)
		return "busy tree and list differ";
	if (lt != lazy)
		return "purge tree and list differ";

	// Together the three sets tile [1, ULONG_MAX) exactly.
	std::vector<range> all = fl;
	all.insert(all.end(), busy.begin(), busy.end());
	all.insert(all.end(), lazy.begin(), lazy.end());
	std::sort(all.begin(), all.end());
	unsigned long cursor = 1;
	for (const range &r : all) {
		if (r.start != cursor)
			return (r.start < cursor ? "overlap at " : "hole at ") + std::to_string(cursor);
		cursor = r.end;
	}
	if (cursor != ULONG_MAX)
		return "space does not reach the top";
	return "";
}

} // namespace vtest
