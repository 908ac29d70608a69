#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
// One past the highest page frame in the direct mapping.
extern unsigned long max_pfn_mapped;
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
void init_mem_mapping(void);
void cleanup_highmap(void);
void early_alloc_pgt_buf(void);
void init_cache_modes(void);
void kernel_randomize_memory(void);
void initmem_init(void);
void memblock_find_dma_reserve(void);
void mem_init(void);
void pti_init(void);
void pti_finalize(void);
void poking_init(void);
void mark_rodata_ro(void);
void free_initmem(void);
void free_initrd_mem(unsigned long start, unsigned long end);
void early_gart_iommu_check(void);
void init_cpu_to_node(void);
void init_gi_nodes(void);
void paging_init(void);
__END_DECLS

// Nothing to do on this architecture: page tables come from the page
// allocator, and task stacks need no cache of their own.
static inline void pgtable_cache_init(void)
{
}

static inline void thread_stack_cache_init(void)
{
}
