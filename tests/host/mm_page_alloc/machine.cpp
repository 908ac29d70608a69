// Test-only stand-in for the platform and the boot memory allocator under
// the page allocator.
#include "machine.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "kernel_names.h"

#include <arch/pgtable_types.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/memblock.h>
#include <orvek/mm.h>
#include <orvek/string.h>
#include <orvek/smp.h>
#include <orvek/oom.h>
#include <orvek/slab.h>
#include <orvek/swap.h>
#include <orvek/vmalloc.h>
#include <orvek/vmstat.h>

#include "../../../mm/internal.h"

extern "C" {
// Kernel page tables: the host's memory map is mapped already; only the
// symbols the page-table helpers name exist.
pgdval_t init_top_pgt[512];
u64 physical_mask = (1ULL << 52) - 1;
u64 __supported_pte_mask = ~0ULL;
int after_bootmem;
unsigned long page_offset_base;
unsigned long phys_base;
unsigned long vmemmap_base;
unsigned long max_pfn;
char _text[1], _etext[1], _sdata[1], _edata[1], __start_rodata[1], __end_rodata[1], __init_begin[1], __init_end[1],
	__bss_start[1], __bss_stop[1];
// No reporting device registers here, so the free path never asks.
void __page_reporting_notify(void) {}
}

namespace {
std::vector<fake::Range> memory;
std::vector<void *> boot_allocs;
void *memmap_area, *direct_area;
size_t memmap_size, direct_size;
int memblock_fail_countdown;

__attribute__((constructor)) void mark_cpus_online()
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, true);
		set_cpu_online(cpu, true);
	}
}
} // namespace

extern "C" void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
				     int *out_nid)
{
	for (size_t i = (size_t)(*idx + 1); i < memory.size(); i++) {
		if (nid != MAX_NUMNODES && memory[i].nid != nid)
			continue;
		*idx = (int)i;
		if (out_start_pfn)
			*out_start_pfn = memory[i].start;
		if (out_end_pfn)
			*out_end_pfn = memory[i].end;
		if (out_nid)
			*out_nid = memory[i].nid;
		return;
	}
	*idx = -1;
}

extern "C" void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	if (memblock_fail_countdown && --memblock_fail_countdown == 0)
		return nullptr;
	if (align < 16)
		align = 16;
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	boot_allocs.push_back(p);
	return p;
}

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min, phys_addr_t max,
					int nid)
{
	void *p = memblock_alloc_try_nid_raw(size, align, min, max, nid);
	if (p)
		memset(p, 0, size);
	return p;
}

// The boot allocator's hand-over: every memory range goes to the buddy
// lists in the largest aligned blocks.
extern "C" void memblock_free_all(void)
{
	struct zone *z;

	for_each_zone(z) atomic_long_set(&z->managed_pages, 0);
	for (const auto &r : memory) {
		unsigned long pfn = r.start;
		while (pfn < r.end) {
			unsigned int order = MAX_ORDER;
			while (order && ((pfn & ((1UL << order) - 1)) || pfn + (1UL << order) > r.end))
				order--;
			__free_pages_core(pfn_to_page(pfn), order);
			totalram_pages_add(1L << order);
			pfn += 1UL << order;
		}
	}
}

extern "C" void memblock_discard(void)
{
}

// The platform's step of the start-up: the boot memory hand-over.
extern "C" void mem_init(void)
{
	memblock_free_all();
}

// Services above the page allocator: reclaim, OOM, slab and vmalloc start
// with nothing to do and make no progress.
extern "C" void wakeup_kswapd(struct zone *, gfp_t, int, enum zone_type)
{
}
extern "C" unsigned long try_to_free_pages(struct zonelist *, int, gfp_t, nodemask_t *)
{
	return 0;
}
extern "C" bool out_of_memory(struct zonelist *, nodemask_t *, gfp_t, int)
{
	return false;
}
extern "C" void kmem_cache_init(void)
{
}
extern "C" void vmalloc_init(void)
{
}
extern "C" void *vmalloc_huge(unsigned long, gfp_t)
{
	return nullptr;
}

// The virtual memory map is one host mapping made at boot.
extern "C" int vmemmap_populate(unsigned long, unsigned long, int, struct vmem_altmap *)
{
	return 0;
}

extern "C" void arch_sync_kernel_mappings(unsigned long, unsigned long)
{
}

extern "C" bool slab_is_available(void)
{
	return false;
}

extern "C" void dump_stack(void)
{
}

// The tick counter stands still; tests that need time move it.
volatile unsigned long jiffies = 1000;

extern "C" void add_taint(unsigned, int)
{
}

extern "C" void __warn(const char *file, int line, void *, unsigned, struct pt_regs *, const char *)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
}

void fake::memblock_fail_nth(int n)
{
	memblock_fail_countdown = n;
}

void fake::boot(const std::vector<Range> &ranges, unsigned long max_dma, unsigned long max_dma32,
		unsigned long max_normal, bool direct_map, const std::vector<int> &online_nodes,
		const std::vector<int> &possible_only, bool fail_memoryless_record)
{
	memory = ranges;
	unsigned long end = 0;
	for (const auto &r : ranges)
		end = r.end > end ? r.end : end;
	end = (end + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
	max_pfn = end;

	memmap_size = end * sizeof(struct page);
	memmap_area = mmap(nullptr, memmap_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
			   -1, 0);
	vmemmap_base = (unsigned long)memmap_area;
	if (direct_map) {
		direct_size = end * PAGE_SIZE;
		direct_area = mmap(nullptr, direct_size, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		page_offset_base = (unsigned long)direct_area;
	}
	for (int nid : online_nodes) {
		node_set_state(nid, N_POSSIBLE);
		node_set_state(nid, N_ONLINE);
		node_data[nid] = (struct pglist_data *)memblock_alloc_try_nid(sizeof(struct pglist_data), 64, 0, 0, nid);
	}
	for (int nid : possible_only)
		node_set_state(nid, N_POSSIBLE);
	sparse_init();
	if (fail_memoryless_record)
		memblock_fail_countdown = 1;
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {max_dma, max_dma32, max_normal, 0, 0};
	free_area_init(max_zone_pfn);
}

// The memory steps of the start order, in its order.
void fake::start_allocator()
{
	build_all_zonelists(nullptr);
	page_alloc_init();
	init_mem_debugging_and_hardening();
	mem_init();
	mem_init_print_info();
	kmem_cache_init();
	vmalloc_init();
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
}

void fake::reset()
{
	for (void *p : boot_allocs)
		free(p);
	boot_allocs.clear();
	mem_section = nullptr;
	__highest_present_section_nr = 0;
	memset(node_data, 0, sizeof(node_data));
	memset(node_states, 0, sizeof(node_states));
	required_kernelcore = required_kernelcore_percent = 0;
	required_movablecore = required_movablecore_percent = 0;
	mirrored_kernelcore = false;
	nr_kernel_pages = nr_all_pages = 0;
	if (memmap_area)
		munmap(memmap_area, memmap_size);
	if (direct_area)
		munmap(direct_area, direct_size);
	memmap_area = direct_area = nullptr;
}
