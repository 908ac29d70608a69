// Hand-over of boot memory to the page allocator: every free range goes to
// the buddy lists in the largest aligned blocks, reserved frames are
// marked, and later the allocator's own arrays are given back. Runs once
// on the boot processor when the page allocator starts.
#include <arch/pgtable.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/mm.h>
#include <orvek/slab.h>

#include "memblock_internal.h"

extern "C" void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	(void)pfn;
	__free_pages_core(page, order);
}

static bool reset_managed_pages_done;

static void reset_node_managed_pages(pg_data_t *pgdat)
{
	for (struct zone *z = pgdat->node_zones; z < pgdat->node_zones + MAX_NR_ZONES; z++)
		atomic_long_set(&z->managed_pages, 0);
}

extern "C" void reset_all_zones_managed_pages(void)
{
	struct pglist_data *pgdat;

	if (reset_managed_pages_done)
		return;
	for_each_online_pgdat(pgdat)
		reset_node_managed_pages(pgdat);
	reset_managed_pages_done = true;
}

// Frees [start, end) frames in the largest naturally aligned blocks up to
// order 10.
static void __free_pages_memory(unsigned long start, unsigned long end)
{
	while (start < end) {
		int order = min(10, __builtin_ctzl(start | (1UL << 63)));
		while (start + (1UL << order) > end)
			order--;
		memblock_free_pages(__pfn_to_page(start), start, order);
		start += (1UL << order);
	}
}

static unsigned long __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = min_t(unsigned long, PFN_DOWN(end), max_low_pfn);

	if (start_pfn >= end_pfn)
		return 0;
	__free_pages_memory(start_pfn, end_pfn);
	return end_pfn - start_pfn;
}

static void memmap_init_reserved_pages(void)
{
	phys_addr_t start, end;
	struct memblock_region *region;
	u64 i;

	for_each_reserved_mem_range(i, &start, &end)
		reserve_bootmem_region(start, end);

	for_each_mem_region(region) {
		if (memblock_is_nomap(region)) {
			start = region->base;
			end = start + region->size;
			reserve_bootmem_region(start, end);
		}
	}
}

static unsigned long free_low_memory_core_early(void)
{
	unsigned long count = 0;
	phys_addr_t start, end;
	u64 i;

	memblock_clear_hotplug(0, PHYS_ADDR_MAX);
	memmap_init_reserved_pages();

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		count += __free_memory_core(start, end);
	return count;
}

extern "C" void memblock_free_all(void)
{
	reset_all_zones_managed_pages();
	unsigned long pages = free_low_memory_core_early();
	totalram_pages_add(pages);
}

extern "C" void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));

	unsigned long cursor = PFN_UP(base);
	unsigned long end_pfn = PFN_DOWN(base + size);
	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(__pfn_to_page(cursor), cursor, 0);
		totalram_pages_add(1);
	}
}

extern "C" void memblock_discard(void)
{
	phys_addr_t addr, size;

	if (memblock.reserved.regions != memblock_reserved_init_regions) {
		addr = __pa(memblock.reserved.regions);
		size = PAGE_ALIGN(sizeof(struct memblock_region) * memblock.reserved.max);
		if (memblock_reserved_in_slab)
			kfree(memblock.reserved.regions);
		else
			memblock_free_late(addr, size);
	}

	if (memblock.memory.regions != memblock_memory_init_regions) {
		addr = __pa(memblock.memory.regions);
		size = PAGE_ALIGN(sizeof(struct memblock_region) * memblock.memory.max);
		if (memblock_memory_in_slab)
			kfree(memblock.memory.regions);
		else
			memblock_free_late(addr, size);
	}

	memblock_memory = nullptr;
}
