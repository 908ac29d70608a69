// Page allocator internals shared by mm/ files: alloc flags, the
// allocation context, the internal free path and the boot-time helpers.
#pragma once

#include <orvek/mm.h>
#include <orvek/vmstat.h>

// Internal alloc flags: which watermark to test and which reserves a
// request may use. __GFP_HIGH and __GFP_KSWAPD_RECLAIM share their values
// with ALLOC_HIGH_PRIO and ALLOC_WAKE_KSWAPD so they copy by mask.
#define ALLOC_WMARK_MIN WMARK_MIN
#define ALLOC_WMARK_LOW WMARK_LOW
#define ALLOC_WMARK_HIGH WMARK_HIGH
#define ALLOC_WMARK_MASK 0x3u
#define ALLOC_IGNORE_WMARK 0x04u
#define ALLOC_OOM_RESERVE 0x08u
#define ALLOC_NONBLOCKING 0x10u
#define ALLOC_HIGH_PRIO 0x20u
#define ALLOC_CHECK_CPUSET 0x40u
#define ALLOC_USE_CMA 0x80u
#define ALLOC_AVOID_FRAG 0x100u
#define ALLOC_HIGHATOMIC_OK 0x200u
#define ALLOC_WAKE_KSWAPD 0x800u
#define ALLOC_ANY_RESERVE (ALLOC_OOM_RESERVE | ALLOC_NONBLOCKING | ALLOC_HIGH_PRIO | ALLOC_HIGHATOMIC_OK)
static_assert(ALLOC_HIGH_PRIO == __GFP_HIGH && ALLOC_WAKE_KSWAPD == __GFP_KSWAPD_RECLAIM);
static_assert(ALLOC_ANY_RESERVE == 0x238);

// Flags of the internal free path.
typedef unsigned int fpi_t;
#define FPI_NONE 0u
#define FPI_NO_REPORT 0x1u
#define FPI_TAIL 0x2u

// Built once per allocation, on the caller's stack.
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

static inline bool pcp_allowed_order(unsigned int order)
{
	return order <= PAGE_ALLOC_COSTLY_ORDER || order == pageblock_order;
}

static inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		return NR_LOWORDER_PCP_LISTS + (migratetype == MIGRATE_MOVABLE);
	return (MIGRATE_PCPTYPES * order) + (unsigned int)migratetype;
}

static inline unsigned int pindex_to_order(unsigned int pindex)
{
	if (pindex >= NR_LOWORDER_PCP_LISTS)
		return pageblock_order;
	return pindex / MIGRATE_PCPTYPES;
}

static inline bool page_is_buddy_free_head(const struct page *page)
{
	return PageBuddy(page);
}

// Buddy of the block at pfn of the given order.
static inline unsigned long __find_buddy_pfn(unsigned long pfn, unsigned int order)
{
	return pfn ^ (1UL << order);
}

// Every CPU sits on node 0 until the platform's CPU-to-node map exists.
static inline int local_node_id(void)
{
	return 0;
}

static inline struct per_cpu_pages *this_pcp(struct zone *zone)
{
	return this_cpu_ptr(zone->per_cpu_pageset);
}

__BEGIN_DECLS
extern unsigned int page_reporting_order;
extern bool page_reporting_enabled;
void __page_reporting_notify(void);
extern bool init_on_alloc;
extern bool init_on_free;
extern bool page_poisoning_enabled;
extern bool shuffle_enabled;
extern seqcount_t zonelist_update_seq;
DECLARE_PER_CPU(struct per_cpu_pages, boot_pageset);
DECLARE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);
DECLARE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype);
struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype);
struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags);
void expand(struct zone *zone, struct page *page, int low, int high, int migratetype);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable);
int split_free_page(struct page *free_page, unsigned int order, unsigned long split_pfn_offset);
int __isolate_free_page(struct page *page, unsigned int order);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);
bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal);
void reserve_highatomic_pageblock(struct page *page, struct zone *zone);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
		 int migratetype, unsigned int alloc_flags);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex);
void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void __drain_all_pages(struct zone *zone, bool force_all_cpus);
void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags);
bool check_new_pages(struct page *page, unsigned int order);
bool free_pcp_prepare(struct page *page, unsigned int order);
void bad_page(struct page *page, const char *reason);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid, nodemask_t *nodemask,
			 struct alloc_context *ac, gfp_t *alloc_gfp, unsigned int *alloc_flags);
struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
			       struct per_cpu_pages *pcp, struct list_head *list);
void zone_statistics(struct zone *preferred_zone, struct zone *z, long nr_account);
void free_the_page(struct page *page, unsigned int order);
void __kernel_poison_pages(struct page *page, int n);
void __kernel_unpoison_pages(struct page *page, int n);
struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
unsigned int gfp_to_alloc_flags(gfp_t gfp_mask, unsigned int order);
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac);
void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...);
bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, gfp_t gfp_mask);

void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
int zone_batchsize(struct zone *zone);
int zone_highsize(struct zone *zone, int batch, int cpu_online, int nr_cpus_of_node);
void setup_zone_pageset(struct zone *zone);
void build_all_zonelists_init(void);
unsigned long nr_free_zone_pages(int offset);
void calculate_totalreserve_pages(void);

// Zone sizing (boot).
extern unsigned long required_kernelcore;
extern unsigned long required_kernelcore_percent;
extern unsigned long required_movablecore;
extern unsigned long required_movablecore_percent;
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
extern bool mirrored_kernelcore;
extern int movable_zone;
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);
void find_zone_movable_pfns_for_nodes(void);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn);
unsigned long hash_table_entries(unsigned long bucketsize, unsigned long numentries, int scale, int flags,
				 unsigned int *hash_shift, unsigned long low_limit, unsigned long high_limit);
void sparse_init_one_section(struct mem_section *ms, unsigned long pnum, struct page *mem_map,
			     struct mem_section_usage *usage, unsigned long flags);
int sparse_index_init(unsigned long section_nr, int nid);
__END_DECLS

__BEGIN_DECLS
int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype, int flags,
			     gfp_t gfp_flags);
void undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype);
int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn, int isol_flags);
int alloc_contig_range(unsigned long start, unsigned long end, int migratetype, gfp_t gfp_mask);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);
__END_DECLS
