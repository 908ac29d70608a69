// Zones, nodes, free areas and per-CPU page lists: the records the page
// allocator works on, and the iteration over them.
//
// Free memory of a zone is kept as buddy blocks of order 0 to 10 on the
// free lists of free_area[order], one list per migrate type; the per-CPU
// lists in front of them cache small blocks (orders 0-3) and
// pageblock-order blocks.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/mm_types.h>
#include <orvek/nodemask.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#define MAX_ORDER 10
#define NR_FREE_ORDERS (MAX_ORDER + 1)
#define MAX_ORDER_NR_PAGES (1UL << MAX_ORDER)
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)
#define PAGE_ALLOC_COSTLY_ORDER 3
#define COSTLY_ORDER PAGE_ALLOC_COSTLY_ORDER

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_CMA,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

// Two blocks of types below MIGRATE_PCPTYPES may merge with each other.
static inline bool migratetype_is_mergeable(int mt)
{
	return mt < MIGRATE_PCPTYPES;
}
#define is_migrate_cma(mt) ((mt) == MIGRATE_CMA)
#define is_migrate_isolate(mt) ((mt) == MIGRATE_ISOLATE)
#define is_migrate_highatomic(mt) ((mt) == MIGRATE_HIGHATOMIC)

enum zone_type {
	ZONE_DMA,
	ZONE_DMA32,
	ZONE_NORMAL,
	ZONE_MOVABLE,
	ZONE_DEVICE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

// Zone, NUMA and node counters; their names are in vmstat_text.
enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};

enum numa_stat_item {
	NUMA_HIT,
	NUMA_MISS,
	NUMA_FOREIGN,
	NUMA_INTERLEAVE_HIT,
	NUMA_LOCAL,
	NUMA_OTHER,
	NR_VM_NUMA_EVENT_ITEMS
};

enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_ANON = WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_ANON = WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_ANON = WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_ANON_THPS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_THROTTLED_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK_KB,
	NR_PAGETABLE,
	NR_SECONDARY_PAGETABLE,
	NR_SWAPCACHE,
	PGPROMOTE_SUCCESS,
	PGPROMOTE_CANDIDATE,
	NR_VM_NODE_STAT_ITEMS
};
static_assert(NR_VM_NODE_STAT_ITEMS == 43 && NR_KERNEL_STACK_KB == 37 && NR_ANON_THPS == 28);

enum zone_watermarks {
	WMARK_MIN,
	WMARK_LOW,
	WMARK_HIGH,
	WMARK_PROMO,
	NR_WMARK
};

enum zone_flags {
	ZONE_BOOSTED_WATERMARK,
	ZONE_RECLAIM_ACTIVE,
};

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

// Per-CPU list indexes: 3 x order + type for orders 0-3, then the two
// pageblock-order lists (non-movable, movable).
#define NR_LOWORDER_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))
#define NR_PCP_LISTS (NR_LOWORDER_PCP_LISTS + 2)
#define NR_PCP_THP 2

// One per zone per CPU. The owning CPU takes lock by trylock only, with
// preemption off, so an interrupt that finds it held backs off; drains
// from other CPUs take it plainly. lock guards every other field.
struct per_cpu_pages {
	spinlock_t lock;
	int count; // pages (not blocks) on all lists
	int high;  // flush threshold
	int batch; // transfer size
	short free_factor;
	short expire;
	struct list_head lists[NR_PCP_LISTS];
};

// Per-CPU counter differences of one zone (vmstat); updated by the owning
// CPU only, folded with per-CPU exchanges.
struct per_cpu_zonestat {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
	unsigned long vm_numa_event[NR_VM_NUMA_EVENT_ITEMS];
};

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct pglist_data;

struct zone {
	// Read without locks by the watermark tests; written under lock by
	// the watermark set-up.
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic; // lock
	long lowmem_reserve[MAX_NR_ZONES];
	int node;
	struct pglist_data *zone_pgdat;
	struct per_cpu_pages *per_cpu_pageset;	   // per-CPU pointer
	struct per_cpu_zonestat *per_cpu_zonestats; // per-CPU pointer
	int pageset_high;
	int pageset_batch;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	unsigned long present_early_pages;
	unsigned long cma_pages;
	const char *name;
	unsigned long nr_isolate_pageblock; // lock
	seqcount_t span_seqcount; // zone resizing (memory hotplug)
	int initialized;

	__aligned(64) struct free_area free_area[NR_FREE_ORDERS]; // lock
	unsigned long flags;					  // zone_flags bits, atomic
	// Guards free_area, the buddy state of every free page of the zone,
	// nr_reserved_highatomic and pageblock type changes made while moving
	// free pages. Taken with interrupts disabled.
	spinlock_t lock;

	__aligned(64) unsigned long percpu_drift_mark;
	bool contiguous;

	__aligned(64) atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
	atomic_long_t vm_numa_event[NR_VM_NUMA_EVENT_ITEMS];
} __aligned(64);

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

enum {
	ZONELIST_FALLBACK,
	ZONELIST_NOFALLBACK,
	MAX_ZONELISTS
};

#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)

struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

struct wait_queue_head;

// One per memory node, reached through node_data[nid].
typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	int kswapd_order;
	enum zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	unsigned long totalreserve_pages;
	unsigned long min_unmapped_pages;
	unsigned long min_slab_pages;
	unsigned long flags;
	struct per_cpu_nodestat *per_cpu_nodestats; // per-CPU pointer
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

__BEGIN_DECLS
extern struct pglist_data *node_data[MAX_NUMNODES];
extern int page_group_by_mobility_disabled;
extern const char *const migratetype_names[MIGRATE_TYPES];
extern const char *const zone_names[MAX_NR_ZONES];
extern enum zone_type policy_zone;
extern unsigned long totalreserve_pages;
extern atomic_long_t _totalram_pages;
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_scale_factor;
extern int watermark_boost_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int percpu_pagelist_high_fraction;
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes);
struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);

void build_all_zonelists(struct pglist_data *pgdat);
unsigned long nr_free_buffer_pages(void);
void free_area_init(unsigned long *max_zone_pfn);
void setup_per_zone_wmarks(void);
void calculate_min_free_kbytes(void);
void setup_per_zone_lowmem_reserve(void);
int init_per_zone_wmark_min(void);
void zone_pcp_update(struct zone *zone, int cpu_online);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
__END_DECLS

#define NODE_DATA(nid) (node_data[nid])

static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}
static inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}
static inline void totalram_pages_add(long count)
{
	atomic_long_add(count, &_totalram_pages);
}
static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}
static inline bool managed_zone(const struct zone *zone)
{
	return zone_managed_pages(zone) != 0;
}
static inline int zone_to_nid(const struct zone *zone)
{
	return zone->node;
}
#define zone_idx(zone) ((int)((zone) - (zone)->zone_pgdat->node_zones))
static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks w)
{
	return z->_watermark[w] + z->watermark_boost;
}
#define min_wmark_pages(z) wmark_pages((z), WMARK_MIN)
#define low_wmark_pages(z) wmark_pages((z), WMARK_LOW)
#define high_wmark_pages(z) wmark_pages((z), WMARK_HIGH)

static inline struct zone *zonelist_zone(struct zoneref *zoneref)
{
	return zoneref->zone;
}
static inline int zonelist_zone_idx(struct zoneref *zoneref)
{
	return zoneref->zone_idx;
}
static inline int zonelist_node_idx(struct zoneref *zoneref)
{
	return zone_to_nid(zoneref->zone);
}

static inline struct zoneref *next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
						  nodemask_t *nodes)
{
	if (likely(!nodes && zonelist_zone_idx(z) <= (int)highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}
static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, enum zone_type highest_zoneidx,
						   nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_next_zone_zonelist_nodemask(zone, z, highidx, nodemask)                                \
	for (zone = (z)->zone; zone; z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))
#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)                         \
	for (z = first_zones_zonelist(zlist, highidx, nodemask), zone = zonelist_zone(z); zone;       \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))
#define for_each_zone_zonelist(zone, z, zlist, highidx) \
	for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nullptr)

#define for_each_online_pgdat(pgdat) for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone)                                          \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                                     \
			; /* do nothing */                                     \
		else

// The zonelist used for a request on node nid.
static inline struct zonelist *node_zonelist(int nid, gfp_t flags)
{
	return NODE_DATA(nid)->node_zonelists + ((flags & __GFP_THISNODE) ? ZONELIST_NOFALLBACK : ZONELIST_FALLBACK);
}

// ---- Sparse memory model ----
// Physical memory in sections of 2^15 pages (128 MiB); every present
// section has a usage record (subsection bitmap and pageblock bits) and a
// memory map at its fixed place in the virtual memory map.
#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - PAGE_SHIFT)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)
#define PAGE_SECTION_MASK (~(PAGES_PER_SECTION - 1))
#define SECTIONS_SHIFT (MAX_PHYSMEM_BITS - SECTION_SIZE_BITS)
#define NR_MEM_SECTIONS (1UL << SECTIONS_SHIFT)
#define SECTIONS_PER_ROOT (PAGE_SIZE / sizeof(struct mem_section))
#define NR_SECTION_ROOTS (NR_MEM_SECTIONS / SECTIONS_PER_ROOT)
#define SECTION_NR_TO_ROOT(sec) ((sec) / SECTIONS_PER_ROOT)
#define SECTION_ROOT_MASK (SECTIONS_PER_ROOT - 1)
#define SUBSECTION_SHIFT 21
#define PFN_SUBSECTION_SHIFT (SUBSECTION_SHIFT - PAGE_SHIFT)
#define PAGES_PER_SUBSECTION (1UL << PFN_SUBSECTION_SHIFT)
#define SUBSECTIONS_PER_SECTION (1UL << (SECTION_SIZE_BITS - SUBSECTION_SHIFT))
#define PAGEBLOCK_WORDS_PER_SECTION (PAGES_PER_SECTION / pageblock_nr_pages * 4 / 64)

struct mem_section_usage {
	struct callback_head rcu; // deferred free of hot-removed usage maps
	unsigned long subsection_map[SUBSECTIONS_PER_SECTION / 64];
	unsigned long pageblock_flags[PAGEBLOCK_WORDS_PER_SECTION];
};
static_assert(sizeof(struct mem_section_usage) == 56);

struct mem_section {
	// Low 5 bits: SECTION_* flags. Above: the node id before the map is
	// installed, then the map encoded as (first descriptor - section's
	// first pfn).
	unsigned long section_mem_map;
	struct mem_section_usage *usage;
};

enum {
	SECTION_MARKED_PRESENT_BIT,
	SECTION_HAS_MEM_MAP_BIT,
	SECTION_IS_ONLINE_BIT,
	SECTION_IS_EARLY_BIT,
	SECTION_TAINT_ZONE_DEVICE_BIT,
	SECTION_MAP_LAST_BIT,
};
#define SECTION_MARKED_PRESENT (1UL << SECTION_MARKED_PRESENT_BIT)
#define SECTION_HAS_MEM_MAP (1UL << SECTION_HAS_MEM_MAP_BIT)
#define SECTION_IS_ONLINE (1UL << SECTION_IS_ONLINE_BIT)
#define SECTION_IS_EARLY (1UL << SECTION_IS_EARLY_BIT)
#define SECTION_MAP_MASK (~((1UL << SECTION_MAP_LAST_BIT) - 1))
#define SECTION_NID_SHIFT SECTION_MAP_LAST_BIT

__BEGIN_DECLS
// Root array of NR_SECTION_ROOTS pointers, each to a page of sections;
// written at boot and under the memory-hotplug lock.
extern struct mem_section **mem_section;
extern unsigned long __highest_present_section_nr;
void sparse_init(void);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
int pfn_valid(unsigned long pfn);
__END_DECLS

static inline unsigned long pfn_to_section_nr(unsigned long pfn)
{
	return pfn >> PFN_SECTION_SHIFT;
}
static inline unsigned long section_nr_to_pfn(unsigned long sec)
{
	return sec << PFN_SECTION_SHIFT;
}
static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	unsigned long root = SECTION_NR_TO_ROOT(nr);

	if (unlikely(root >= NR_SECTION_ROOTS) || !mem_section || !mem_section[root])
		return nullptr;
	return &mem_section[root][nr & SECTION_ROOT_MASK];
}
static inline struct mem_section *__pfn_to_section(unsigned long pfn)
{
	return __nr_to_section(pfn_to_section_nr(pfn));
}
static inline bool valid_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_HAS_MEM_MAP);
}
static inline bool present_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_MARKED_PRESENT);
}
static inline bool early_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_IS_EARLY);
}
static inline bool online_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_IS_ONLINE);
}
static inline unsigned long *section_to_usemap(struct mem_section *ms)
{
	return ms->usage->pageblock_flags;
}
