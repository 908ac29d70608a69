// Boot memory: the large system hash tables.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define HASH_EARLY 0x00000001  // allocate from boot memory
#define HASH_ZERO 0x00000004   // zero the table

__BEGIN_DECLS
// A table of about numentries buckets (scaled from memory when 0), between
// low_limit and high_limit; log2 of the size into *hash_shift.
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
__END_DECLS
__BEGIN_DECLS
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr, int nid);
void memblock_free(void *ptr, size_t size);
void memblock_free_late(phys_addr_t base, phys_addr_t size);
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_phys_mem_size(void);
void memblock_set_bottom_up(bool enable);
bool memblock_next_free_range(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end);
__END_DECLS

#define MEMBLOCK_ALLOC_ACCESSIBLE 0

static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, -1);
}
