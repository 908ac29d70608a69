// Boot memory allocator: the declarations the page allocator's start-up
// uses.
#pragma once

#include <orvek/types.h>

#define NUMA_NO_NODE (-1)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MAX_NUMNODES_MEMBLOCK MAX_NUMNODES

__BEGIN_DECLS
// Iterates the memory ranges (in pfns) of node nid, or of every node for
// MAX_NUMNODES; *idx is -1 after the last one.
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn, int *out_nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr, int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
				 int nid);
void memblock_free_all(void);
void memblock_discard(void);
__END_DECLS

#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)             \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0; \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))
