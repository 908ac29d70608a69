// Empty placeholders for the entry points the start order calls whose
// services are being built alongside it. Each is deleted when the real
// one merges.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <arch/e820.h>
#include <orvek/memblock.h>
#include <orvek/early_ioremap.h>
#include <arch/mm_init.h>
#include <orvek/mm.h>
#include <orvek/slab.h>
#include <orvek/percpu.h>
#include <orvek/vmalloc.h>
#include <orvek/uaccess.h>
#include <orvek/rcupdate.h>
#include <orvek/srcu.h>
#include <orvek/smp.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/rwlock.h>
#include <orvek/notifier.h>
#include <orvek/radix-tree.h>
#include <orvek/maple_tree.h>
#include <orvek/stackdepot.h>

// memx86: memory map
extern "C" void e820__memory_setup(void)
{
}

// memx86: memory map
extern "C" void e820__memblock_setup(void)
{
}

// memx86: memory map
extern "C" void e820__reserve_setup_data(void)
{
}

// memx86: memory map
extern "C" void e820__finish_early_params(void)
{
}

// memx86: memory map
extern "C" bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return false;
}

// memx86: memory map
extern "C" void e820__range_add(u64 start, u64 size, enum e820_type type)
{
}

// memx86: memory map
extern "C" u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return 0;
}

// memx86: memory map
extern "C" u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	return 0;
}

// memx86: memory map
extern "C" void e820__update_table_print(void)
{
}

// memx86: memory map
extern "C" int e820__update_table(struct e820_table *table)
{
	return 0;
}

// memx86: memory map
extern "C" unsigned long e820__end_of_ram_pfn(void)
{
	return 0;
}

// memx86: memory map
extern "C" unsigned long e820__end_of_low_ram_pfn(void)
{
	return 0;
}

// memx86: memory map
extern "C" void e820__reserve_resources(void)
{
}

// memx86: memory map
extern "C" void e820__register_nosave_regions(unsigned long limit_pfn)
{
}

// memx86: memory map
extern "C" void e820__setup_pci_gap(void)
{
}

// memx86: memory map
extern "C" void e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
}

// memx86: boot allocator
extern "C" int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return 0;
}

// memx86: boot allocator
extern "C" int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	return 0;
}

// memx86: boot allocator
extern "C" void * memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr, int nid)
{
	return nullptr;
}

// memx86: boot allocator
extern "C" void memblock_free(void *ptr, size_t size)
{
}

// memx86: boot allocator
extern "C" void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
}

// memx86: boot allocator
extern "C" phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	return 0;
}

// memx86: boot allocator
extern "C" void memblock_set_current_limit(phys_addr_t limit)
{
}

// memx86: boot allocator
extern "C" phys_addr_t memblock_phys_mem_size(void)
{
	return 0;
}

// memx86: boot allocator
extern "C" void memblock_set_bottom_up(bool enable)
{
}

// memx86: boot allocator
extern "C" bool memblock_next_free_range(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end)
{
	return false;
}

// memx86: early mappings
extern "C" void early_ioremap_init(void)
{
}

// memx86: early mappings
extern "C" void * early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return nullptr;
}

// memx86: early mappings
extern "C" void early_memunmap(void *addr, unsigned long size)
{
}

// memx86: page tables
extern "C" void init_mem_mapping(void)
{
}

// memx86: page tables
extern "C" void cleanup_highmap(void)
{
}

// memx86: page tables
extern "C" void early_alloc_pgt_buf(void)
{
}

// memx86: page tables
extern "C" void init_cache_modes(void)
{
}

// memx86: page tables
extern "C" void kernel_randomize_memory(void)
{
}

// memx86: page tables
extern "C" void initmem_init(void)
{
}

// memx86: page tables
extern "C" void memblock_find_dma_reserve(void)
{
}

// memx86: page tables
extern "C" void mem_init(void)
{
}

// memx86: page tables
extern "C" void pti_init(void)
{
}

// memx86: page tables
extern "C" void pti_finalize(void)
{
}

// memx86: page tables
extern "C" void poking_init(void)
{
}

// memx86: page tables
extern "C" void mark_rodata_ro(void)
{
}

// memx86: page tables
extern "C" void free_initmem(void)
{
}

// memx86: page tables
extern "C" void free_initrd_mem(unsigned long start, unsigned long end)
{
}

// memx86: page tables
extern "C" void early_gart_iommu_check(void)
{
}

// memx86: page tables
extern "C" void init_cpu_to_node(void)
{
}

// memx86: page tables
extern "C" void init_gi_nodes(void)
{
}

// memx86: page tables
extern "C" void paging_init(void)
{
}

// pagealloc: page allocator start-up
extern "C" void build_all_zonelists(void *pgdat)
{
}

// pagealloc: page allocator start-up
extern "C" void page_alloc_init(void)
{
}

// pagealloc: page allocator start-up
extern "C" void init_mem_debugging_and_hardening(void)
{
}

// pagealloc: page allocator start-up
extern "C" bool want_init_on_alloc(gfp_t flags)
{
	return false;
}

// pagealloc: page allocator start-up
extern "C" bool want_init_on_free(void)
{
	return false;
}

// pagealloc: page allocator start-up
extern "C" void mem_init_print_info(void)
{
}

// pagealloc: page allocator start-up
extern "C" void setup_per_cpu_pageset(void)
{
}

// pagealloc: page allocator start-up
extern "C" void page_alloc_init_late(void)
{
}

// pagealloc: page allocator start-up
extern "C" void init_mm_internals(void)
{
}

// pagealloc: page allocator start-up
extern "C" void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk)
{
}

// pagealloc: page allocator start-up
extern "C" void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
}

// slab: slab allocator
extern "C" void kmem_cache_init(void)
{
}

// slab: slab allocator
extern "C" void kmem_cache_init_late(void)
{
}

// slab: slab allocator
extern "C" bool slab_is_available(void)
{
	return false;
}

// slab: slab allocator
extern "C" void * kmalloc(size_t size, gfp_t flags)
{
	return nullptr;
}

// slab: slab allocator
extern "C" void kfree(const void *objp)
{
}

// vmalloc: per-CPU areas
extern "C" void setup_per_cpu_areas(void)
{
}

// vmalloc: vmalloc
extern "C" void vmalloc_init(void)
{
}

// vmalloc: fault-tolerant access
extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	return -EFAULT;
}

// rcu: RCU
extern "C" void rcu_init(void)
{
}

// rcu: RCU
extern "C" void rcu_scheduler_starting(void)
{
}

// rcu: RCU
extern "C" void rcu_end_inkernel_boot(void)
{
}

// rcu: RCU
extern "C" void rcu_init_tasks_generic(void)
{
}

// rcu: SRCU
extern "C" void srcu_init(void)
{
}

// radix tree (lib, enters the image with slab)
extern "C" void radix_tree_init(void)
{
}

// maple tree (lib, enters the image with slab)
extern "C" void maple_tree_init(void)
{
}

// stack depot (lib, enters the image with the page allocator)
extern "C" int stack_depot_early_init(void)
{
	return 0;
}

extern "C" {
// pagealloc: page-frame limits
unsigned long max_pfn, max_low_pfn, min_low_pfn, max_possible_pfn;
void *high_memory;
gfp_t gfp_allowed_mask;
// memx86: the memory map
struct e820_table *e820_table;
// memx86: page tables
unsigned long max_pfn_mapped;
}

// memx86: direct-mapping query; until it lands the early fault handler maps any direct-mapped frame on demand
extern "C" bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	return true;
}

