// The boot memory allocator: two sorted lists of physical ranges, the
// memory the firmware reported and the ranges already in use. Free memory
// is always memory minus reserved. Boot-only; no locks (boot processor
// alone, or later under the memory-hotplug serialisation of callers).
#pragma once

#include <orvek/compiler.h>
#include <orvek/config.h>
#include <orvek/types.h>

#include <orvek/numa.h>

#define INIT_MEMBLOCK_REGIONS 128
#define INIT_MEMBLOCK_RESERVED_REGIONS INIT_MEMBLOCK_REGIONS
#define PHYS_ADDR_MAX (~(phys_addr_t)0)

// Search ends: 0 or 1 mean up to the current limit, all ones no limit.
#define MEMBLOCK_ALLOC_ANYWHERE (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MEMBLOCK_ALLOC_NOLEAKTRACE 1
#define MEMBLOCK_LOW_LIMIT 0

enum memblock_flags : unsigned int {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,
	MEMBLOCK_MIRROR = 0x2,
	MEMBLOCK_NOMAP = 0x4,
	MEMBLOCK_DRIVER_MANAGED = 0x8,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
	int nid;
};

struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

__BEGIN_DECLS
extern struct memblock memblock;
extern int memblock_debug;
extern bool movable_node_enabled;
// Set by "kernelcore=mirror" (zone sizing).
extern bool mirrored_kernelcore;
// Frame numbers of the end of RAM, of directly usable RAM, and the lowest
// frame; set by the platform's memory set-up.
extern unsigned long max_low_pfn;
extern unsigned long min_low_pfn;
extern unsigned long max_pfn;
extern unsigned long long max_possible_pfn;

int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void memblock_free(void *ptr, size_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
				     int nid, bool exact_nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
			     int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
				 int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
					int nid, enum memblock_flags flags);

phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);
phys_addr_t memblock_get_current_limit(void);
void memblock_set_current_limit(phys_addr_t limit);
void memblock_set_bottom_up(bool enable);
bool memblock_bottom_up(void);

void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_trim_memory(phys_addr_t align);

void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
			  struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid);

void memblock_allow_resize(void);
void memblock_free_all(void);
void memblock_free_late(phys_addr_t base, phys_addr_t size);
void memblock_discard(void);
void memblock_dump_all(void);
int early_memblock(char *p);
// Tests free memory in [start, end) when "memtest" asked for it.
void early_memtest(phys_addr_t start, phys_addr_t end);
// The "memtest" option: passes to run, all 17 without a value.
int parse_memtest(char *arg);

// Hand-over steps into the page allocator.
struct page;
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
void reset_all_zones_managed_pages(void);
// Large system hash tables (page allocator), from boot memory while it
// exists; flags HASH_EARLY (boot memory) and HASH_ZERO (zeroed).
#define HASH_EARLY 0x00000001
#define HASH_ZERO 0x00000004
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
__END_DECLS

static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

static inline void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr)
{
	return memblock_alloc_try_nid(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

static inline void *memblock_alloc_node(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

static inline void *memblock_alloc_low(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, 1UL << 32, NUMA_NO_NODE);
}

static inline int memblock_get_region_node(const struct memblock_region *r)
{
	return r->nid;
}

static inline bool memblock_is_nomap(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_NOMAP;
}

static inline bool memblock_is_hotpluggable(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_HOTPLUG;
}

#define for_each_mem_range(i, p_start, p_end)                                                                     \
	for (i = 0, __next_mem_range(&i, NUMA_NO_NODE, MEMBLOCK_HOTPLUG, &memblock.memory, nullptr, p_start, p_end, \
				     nullptr);                                                                    \
	     i != (u64)ULLONG_MAX;                                                                                \
	     __next_mem_range(&i, NUMA_NO_NODE, MEMBLOCK_HOTPLUG, &memblock.memory, nullptr, p_start, p_end, nullptr))

#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid)                                            \
	for (i = 0, __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start, p_end, p_nid); \
	     i != (u64)ULLONG_MAX;                                                                               \
	     __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start, p_end, p_nid))

#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid)                                   \
	for (i = (u64)ULLONG_MAX,                                                                                \
	    __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start, p_end, p_nid);    \
	     i != (u64)ULLONG_MAX;                                                                               \
	     __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start, p_end, p_nid))

#define for_each_reserved_mem_range(i, p_start, p_end)                                                          \
	for (i = 0, __next_mem_range(&i, NUMA_NO_NODE, MEMBLOCK_NONE, &memblock.reserved, nullptr, p_start, p_end, \
				     nullptr);                                                                   \
	     i != (u64)ULLONG_MAX;                                                                               \
	     __next_mem_range(&i, NUMA_NO_NODE, MEMBLOCK_NONE, &memblock.reserved, nullptr, p_start, p_end, nullptr))

#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                                                   \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0;                               \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

#define for_each_mem_region(region)                                                                               \
	for (region = memblock.memory.regions; region < (memblock.memory.regions + memblock.memory.cnt); region++)

#define for_each_reserved_mem_region(region)                                                                      \
	for (region = memblock.reserved.regions; region < (memblock.reserved.regions + memblock.reserved.cnt);   \
	     region++)

#ifndef HASH_EARLY
// The large system hash tables.
#define HASH_EARLY 0x00000001  // allocate from boot memory
#define HASH_ZERO 0x00000004   // zero the table
#endif

__BEGIN_DECLS
// A table of about numentries buckets (scaled from memory when 0), between
// low_limit and high_limit; log2 of the size into *hash_shift.
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
__END_DECLS
