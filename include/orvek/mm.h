// Page frames as the rest of the kernel sees them: frame numbers,
// descriptors, direct-map addresses, zone and node of a page, and the
// memory-management start-up services.
#pragma once

#include <orvek/gfp.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/page-flags.h>
#include <orvek/page_ref.h>
#include <orvek/pageblock-flags.h>

#include <arch/pgtable.h>

__BEGIN_DECLS
// Base of the virtual memory map: the descriptor of frame pfn is at
// vmemmap_base + pfn * sizeof(struct page). Set once at boot.
extern unsigned long vmemmap_base;
extern unsigned long max_pfn;
extern unsigned long highest_memmap_pfn;

// Maps [start, end) of the virtual memory map (platform).
struct vmem_altmap;
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);

// Prints the mapping that holds ip for a user-mode report (address spaces).
void print_vma_addr(const char *prefix, unsigned long ip);
void page_alloc_bench(void);
void mem_init_print_info(void);
void page_alloc_init(void);
void page_alloc_init_late(void);
void setup_per_cpu_pageset(void);
void memmap_init(void);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype);
void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void __free_pages_core(struct page *page, unsigned int order);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void adjust_managed_page_count(struct page *page, long count);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
int early_pfn_to_nid(unsigned long pfn);
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
void dump_page(struct page *page, const char *reason);

// Batch of the per-CPU committed-memory counter, sized from memory and
// CPUs; recomputed for the overcommit policy in force.
extern int vm_committed_as_batch;
void mm_compute_batch(int overcommit_policy);
int mm_compute_batch_init(void);
int __mm_compute_batch(int overcommit_policy, unsigned int nr_cpus, unsigned long ram_pages);
// Allocation-mask restriction while devices are suspended.
void pm_restrict_gfp_mask(void);
void pm_restore_gfp_mask(void);
bool pm_suspended_storage(void);
long si_mem_available(void);
void __show_free_areas(unsigned int filter, nodemask_t *nodemask, int max_zone_idx);
void free_compound_page(struct page *page);
void destroy_large_folio(struct folio *folio);
void prep_compound_page(struct page *page, unsigned int order);
bool is_free_buddy_page(struct page *page);
__END_DECLS

enum meminit_context {
	MEMINIT_EARLY,
	MEMINIT_HOTPLUG,
};

#define HASH_BOOTMEM 0x00000001
#define HASH_MINSHIFT 0x00000002
#define HASH_ZEROED 0x00000004

enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};

#define vmemmap ((struct page *)vmemmap_base)
#define __pfn_to_page(pfn) (vmemmap + (pfn))
#define __page_to_pfn(page) ((unsigned long)((page) - vmemmap))
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#define lowmem_page_address(page) __va(PFN_PHYS(__page_to_pfn(page)))
#define __virt_to_page(addr) __pfn_to_page(PHYS_PFN(__pa(addr)))

static inline int page_zonenum(const struct page *page)
{
	return (int)((page->flags >> ZONES_PGOFF) & ZONES_MASK);
}
static inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGOFF) & NODES_MASK);
}
// Node and zone together: equal exactly when two pages share a zone.
static inline unsigned long page_zone_id(const struct page *page)
{
	return page->flags >> ZONEID_PGOFF;
}
static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
static inline void set_page_links(struct page *page, unsigned long zone, int node)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGOFF) | (NODES_MASK << NODES_PGOFF));
	page->flags |= (zone & ZONES_MASK) << ZONES_PGOFF;
	page->flags |= ((unsigned long)node & NODES_MASK) << NODES_PGOFF;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGOFF;
}
__BEGIN_DECLS
int page_cpupid_xchg_last(struct page *page, int cpupid);
__END_DECLS

static inline int get_pageblock_migratetype(const struct page *page)
{
	return (int)get_pfnblock_flags_mask(page, __page_to_pfn(page), MIGRATETYPE_MASK);
}
static inline int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return (int)get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK);
}

static inline unsigned int get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return (unsigned int)(64 - __builtin_clzl((size - 1) >> PAGE_SHIFT));
}

static inline unsigned int compound_nr(const struct page *page)
{
	return PageHead(page) ? page[1].compound_nr : 1;
}

static inline void *__page_address(const struct page *page)
{
	return lowmem_page_address(page);
}

// page_mapcount of a small page that no one maps: 0.
static inline int page_mapcount_small(const struct page *page)
{
	return atomic_read(&page->_mapcount) + 1;
}

// Folio ownership and mapping counts (memory utilities).
struct address_space;
struct anon_vma;
__BEGIN_DECLS
struct address_space *folio_mapping(struct folio *folio);
struct anon_vma *folio_anon_vma(struct folio *folio);
void *page_rmapping(struct page *page);
bool folio_mapped(struct folio *folio);
int folio_mapcount(struct folio *folio);
int __page_mapcount(struct page *page);
void folio_copy(struct folio *dst, struct folio *src);
int memcmp_pages(struct page *page1, struct page *page2);
// Prints, as a continuation line, what kind of memory object is.
void mem_dump_obj(void *object);
// The direct-mapped address of max_pfn.
extern void *high_memory;
void init_mem_debugging_and_hardening(void);
bool want_init_on_alloc(gfp_t flags);
bool want_init_on_free(void);
void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk);
// Resident-set size of mm now and at its peak, in pages.
unsigned long get_mm_rss(struct mm_struct *mm);
unsigned long get_mm_hiwater_rss(struct mm_struct *mm);
__END_DECLS
