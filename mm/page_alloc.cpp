// The buddy page allocator: free lists, merging and splitting, migrate-type
// fallback, the high-atomic reserve, page checks and bad-page reports.
//
// Page states as the allocator keeps them:
//   free buddy head of order n: page_type with PAGE_TYPE_BUDDY clear,
//     private_ = n, _refcount 0, linked through buddy_list on
//     free_area[n].free_list[mt]; no PAGE_FLAGS_CHECK_AT_PREP bit but
//     PG_reported.
//   inside a free block: page_type 0xffffffff, private_ 0, _refcount 0.
//   on a per-CPU list: linked through pcp_list, index = migrate type.
//   allocated: _refcount 1, private_ 0, lru.next = PFMEMALLOC_MARK when the
//     watermarks were ignored, else 0.
//
// Context: zone->lock is taken with interrupts disabled (interrupt
// handlers allocate); everything named __-something below runs with it
// held by the caller.
#include "internal.h"

#include <orvek/bug.h>
#include <orvek/oom.h>
#include <orvek/swap.h>
#include <orvek/sprintf.h>
#include <arch/processor.h>
#include <stdarg.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/mutex.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>

// One-time warning unless the request asked for silence.
#define WARN_ON_ONCE_GFP(cond, gfp) ((gfp) & __GFP_NOWARN ? !!(cond) : WARN_ON_ONCE(cond))

struct pglist_data *node_data[MAX_NUMNODES];
int page_group_by_mobility_disabled;
gfp_t gfp_allowed_mask = 0x7fff33fu;
unsigned long totalreserve_pages;
atomic_long_t _totalram_pages;
int watermark_boost_factor = 15000;
// Above the highest order until a reporting device registers.
unsigned int page_reporting_order = MAX_ORDER + 1;
bool page_reporting_enabled;
bool init_on_alloc;
bool init_on_free;
bool page_poisoning_enabled;
bool shuffle_enabled;

const char *const migratetype_names[MIGRATE_TYPES] = {
	"Unmovable", "Movable", "Reclaimable", "HighAtomic", "CMA", "Isolate",
};

static void free_compound_page_dtor(struct page *page)
{
	free_compound_page(page);
}

// Destructors of compound pages, by compound_dtor of the first tail page.
// Hugetlb and transparent huge pages register theirs with their services.
typedef void compound_page_dtor(struct page *);
static compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS] = {
	nullptr,
	free_compound_page_dtor,
	nullptr,
	nullptr,
};

// ---- Pageblock attributes ----

static inline unsigned long *get_pageblock_bitmap(unsigned long pfn)
{
	return section_to_usemap(__pfn_to_section(pfn));
}

static inline unsigned long pfn_to_bitidx(unsigned long pfn)
{
	pfn &= (PAGES_PER_SECTION - 1);
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

extern "C" unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask)
{
	(void)page;
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word = READ_ONCE(bitmap[bitidx / 64]);

	return (word >> (bitidx % 64)) & mask;
}

extern "C" void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	(void)page;
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long *word = &bitmap[bitidx / 64];
	unsigned long shift = bitidx % 64;

	mask <<= shift;
	flags <<= shift;
	unsigned long old = READ_ONCE(*word);
	while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

extern "C" void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled) && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, __page_to_pfn(page), MIGRATETYPE_MASK);
}

// ---- Compound pages ----

static void prep_compound_head(struct page *page, unsigned int order)
{
	struct page *first = page + 1;

	first->compound_dtor = COMPOUND_PAGE_DTOR;
	first->compound_order = (unsigned char)order;
	atomic_set(&first->compound_mapcount, -1);
	first->compound_nr = 1u << order;
	atomic_set(&first->compound_pincount, 0);
}

static void prep_compound_tail(struct page *head, unsigned long tail_idx)
{
	struct page *p = head + tail_idx;

	p->mapping = TAIL_MAPPING_MARK;
	WRITE_ONCE(p->compound_head, (unsigned long)head + 1);
	p->private_ = 0;
}

extern "C" void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++)
		prep_compound_tail(page, i);
	prep_compound_head(page, order);
}

extern "C" void destroy_large_folio(struct folio *folio)
{
	unsigned int dtor = folio->page.flags & (1UL << PG_head) ? (&folio->page)[1].compound_dtor : 0;

	if (dtor < NR_COMPOUND_DTORS && compound_page_dtors[dtor])
		compound_page_dtors[dtor](&folio->page);
}

// ---- Buddy free lists ----

static inline void set_buddy_order(struct page *page, unsigned int order)
{
	page->private_ = order;
	__SetPageBuddy(page);
}

// True when buddy heads a free block of exactly this order in page's zone.
static inline bool page_is_buddy(struct page *page, struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	return page_zone_id(page) == page_zone_id(buddy);
}

static inline struct page *find_buddy_page_pfn(struct page *page, unsigned long pfn, unsigned int order,
					       unsigned long *buddy_pfn)
{
	unsigned long bpfn = __find_buddy_pfn(pfn, order);
	struct page *buddy = page + ((long)bpfn - (long)pfn);

	if (page_is_buddy(page, buddy, order)) {
		if (buddy_pfn)
			*buddy_pfn = bpfn;
		return buddy;
	}
	return nullptr;
}

static inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype,
				    bool tail)
{
	struct free_area *area = &zone->free_area[order];

	if (tail)
		list_add_tail(&page->buddy_list, &area->free_list[migratetype]);
	else
		list_add(&page->buddy_list, &area->free_list[migratetype]);
	area->nr_free++;
}

static inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype)
{
	list_move_tail(&page->buddy_list, &zone->free_area[order].free_list[migratetype]);
}

static inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	if (PageReported(page))
		__ClearPageReported(page);
	list_del(&page->buddy_list);
	__ClearPageBuddy(page);
	page->private_ = 0;
	zone->free_area[order].nr_free--;
}

static inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	return list_first_entry_or_null(&area->free_list[migratetype], struct page, buddy_list);
}

// Whether the order+1 block containing pfn is likely to merge soon: its
// buddy at order+1 is already free. Then the new block goes to the tail so
// it stays free longer.
static inline bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page,
				      unsigned int order)
{
	if (order >= pageblock_order)
		return false;
	unsigned long higher_page_pfn = buddy_pfn & pfn;
	struct page *higher_page = page + ((long)higher_page_pfn - (long)pfn);

	return find_buddy_page_pfn(higher_page, higher_page_pfn, order + 1, nullptr) != nullptr;
}

// Free page reporting is told of large freed blocks once a reporting
// device registers.
static inline void page_reporting_notify_free(unsigned int order)
{
	if (order >= page_reporting_order)
		__page_reporting_notify();
}

extern "C" void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
				int migratetype, fpi_t fpi_flags)
{
	unsigned long buddy_pfn = 0;
	unsigned long combined_pfn;
	struct page *buddy;
	bool to_tail;

	if (likely(!is_migrate_isolate(migratetype)))
		__mod_zone_freepage_state(zone, (int)(1 << order), migratetype);

	// The capture slot of a task in direct compaction joins here once
	// compaction exists.
	while (order < MAX_ORDER) {
		buddy = find_buddy_page_pfn(page, pfn, order, &buddy_pfn);
		if (!buddy)
			break;
		if (unlikely(order >= pageblock_order)) {
			// Isolated and CMA pageblocks never merge with others.
			int buddy_mt = get_pfnblock_migratetype(buddy, buddy_pfn);

			if (migratetype != buddy_mt &&
			    (!migratetype_is_mergeable(migratetype) || !migratetype_is_mergeable(buddy_mt)))
				break;
		}
		del_page_from_free_list(buddy, zone, order);
		combined_pfn = buddy_pfn & pfn;
		page = page + ((long)combined_pfn - (long)pfn);
		pfn = combined_pfn;
		order++;
	}

	set_buddy_order(page, order);
	if (fpi_flags & FPI_TAIL)
		to_tail = true;
	else
		to_tail = buddy_merge_likely(pfn, __find_buddy_pfn(pfn, order), page, order);
	add_to_free_list(page, zone, order, migratetype, to_tail);

	if (!(fpi_flags & FPI_NO_REPORT) && page_reporting_enabled && order >= page_reporting_order)
		page_reporting_notify_free(order);
}

extern "C" void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
			      int migratetype)
{
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	if (unlikely(zone->nr_isolate_pageblock || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype, FPI_NONE);
	spin_unlock_irqrestore(&zone->lock, flags);
}

extern "C" void expand(struct zone *zone, struct page *page, int low, int high, int migratetype)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, (unsigned int)high, migratetype, false);
		set_buddy_order(&page[size], (unsigned int)high);
	}
}

extern "C" struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < NR_FREE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = get_page_from_free_area(area, migratetype);

		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, (int)order, (int)current_order, migratetype);
		page->index = (unsigned long)migratetype;
		return page;
	}
	return nullptr;
}

extern "C" struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;

	if ((alloc_flags & ALLOC_USE_CMA) &&
	    zone_page_state(zone, NR_FREE_CMA_PAGES) > zone_page_state(zone, NR_FREE_PAGES) / 2) {
		page = __rmqueue_smallest(zone, order, MIGRATE_CMA);
		if (page)
			return page;
	}
	for (;;) {
		page = __rmqueue_smallest(zone, order, migratetype);
		if (page)
			return page;
		if (alloc_flags & ALLOC_USE_CMA) {
			page = __rmqueue_smallest(zone, order, MIGRATE_CMA);
			if (page)
				return page;
		}
		if (!__rmqueue_fallback(zone, (int)order, migratetype, alloc_flags))
			return nullptr;
	}
}

static int move_freepages(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn, int migratetype,
			  int *num_movable)
{
	int pages_moved = 0;

	for (unsigned long pfn = start_pfn; pfn <= end_pfn;) {
		struct page *page = __pfn_to_page(pfn);

		if (!PageBuddy(page)) {
			if (num_movable) {
				struct page *head = compound_head(page);

				if (PageLru(head) || ((unsigned long)page->mapping & 3) == 2)
					(*num_movable)++;
			}
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(page);

		move_to_free_list(page, zone, order, migratetype);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

extern "C" int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	unsigned long pfn = __page_to_pfn(page);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;

	if (num_movable)
		*num_movable = 0;
	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	return move_freepages(zone, start_pfn, end_pfn, migratetype, num_movable);
}

extern "C" int split_free_page(struct page *free_page, unsigned int order, unsigned long split_pfn_offset)
{
	struct zone *zone = page_zone(free_page);
	unsigned long free_page_pfn = __page_to_pfn(free_page);
	unsigned long flags;

	if (split_pfn_offset == 0)
		return 0;

	spin_lock_irqsave(&zone->lock, flags);
	if (!PageBuddy(free_page) || buddy_order(free_page) != order) {
		spin_unlock_irqrestore(&zone->lock, flags);
		return -ENOENT;
	}
	int mt = get_pageblock_migratetype(free_page);
	if (likely(!is_migrate_isolate(mt)))
		__mod_zone_freepage_state(zone, -(1 << order), mt);
	del_page_from_free_list(free_page, zone, order);

	for (unsigned long pfn = free_page_pfn; pfn < free_page_pfn + (1UL << order);) {
		int piece_mt = get_pfnblock_migratetype(__pfn_to_page(pfn), pfn);
		unsigned int free_order = pfn ? (unsigned int)__builtin_ctzl(pfn) : order;

		if (free_order > order)
			free_order = order;
		unsigned int off_order = (unsigned int)(63 - __builtin_clzl(split_pfn_offset));
		if (off_order < free_order)
			free_order = off_order;
		__free_one_page(__pfn_to_page(pfn), pfn, zone, free_order, piece_mt, FPI_NONE);
		pfn += 1UL << free_order;
		split_pfn_offset -= 1UL << free_order;
		if (split_pfn_offset == 0)
			split_pfn_offset = (free_page_pfn + (1UL << order)) - pfn;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return 0;
}

extern "C" int __isolate_free_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);

	if (!is_migrate_isolate(mt)) {
		unsigned long watermark = zone->_watermark[WMARK_MIN] + (1UL << order);

		if (!zone_watermark_ok(zone, 0, watermark, 0, ALLOC_USE_CMA))
			return 0;
		__mod_zone_freepage_state(zone, -(1 << order), mt);
	}
	del_page_from_free_list(page, zone, order);

	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;

		for (; page < endpage; page += pageblock_nr_pages) {
			int pmt = get_pageblock_migratetype(page);

			if (migratetype_is_mergeable(pmt))
				set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

extern "C" void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	__free_one_page(page, __page_to_pfn(page), page_zone(page), order, mt, FPI_NO_REPORT | FPI_TAIL);
}

extern "C" bool is_free_buddy_page(struct page *page)
{
	unsigned long pfn = __page_to_pfn(page);

	for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
		struct page *head = page - (pfn & ((1UL << order) - 1));

		if (PageBuddy(head) && buddy_order_unsafe(head) >= order)
			return true;
	}
	return false;
}

// ---- Migrate-type fallback and the high-atomic reserve ----

static const int fallbacks[MIGRATE_TYPES][MIGRATE_PCPTYPES] = {
	[MIGRATE_UNMOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},
	[MIGRATE_MOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES},
	[MIGRATE_RECLAIMABLE] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},
};

static bool can_steal_fallback(unsigned int order, int start_mt)
{
	return order >= 4 || start_mt == MIGRATE_RECLAIMABLE || start_mt == MIGRATE_UNMOVABLE ||
	       page_group_by_mobility_disabled;
}

extern "C" int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
				      bool only_stealable, bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;
	*can_steal = false;
	if (migratetype >= MIGRATE_PCPTYPES)
		return -1;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];

		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (list_empty(&area->free_list[fallback_mt]))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

// Raises the zone's watermark boost so that reclaim works off the
// fragmentation a fallback causes. Returns whether a boost was applied.
static bool boost_watermark(struct zone *zone)
{
	if (!watermark_boost_factor)
		return false;
	if ((pageblock_nr_pages * 4) > zone_managed_pages(zone))
		return false;
	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long factor = (unsigned long)watermark_boost_factor;
	unsigned long max_boost = (high / 10000) * factor + ((high % 10000) * factor) / 10000;

	if (!max_boost)
		return false;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	zone->watermark_boost = min_t(unsigned long, zone->watermark_boost + pageblock_nr_pages, max_boost);
	return true;
}

static void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags, int start_type,
				    bool whole_block)
{
	unsigned int current_order = buddy_order(page);
	int free_pages, movable_pages, alike_pages;
	int old_block_type = get_pageblock_migratetype(page);

	if (is_migrate_highatomic(old_block_type))
		goto single_page;

	if (current_order >= pageblock_order) {
		for (unsigned long i = 0; i < (1UL << (current_order - pageblock_order)); i++)
			set_pageblock_migratetype(page + i * pageblock_nr_pages, start_type);
		goto single_page;
	}

	if (boost_watermark(zone) && (alloc_flags & ALLOC_WAKE_KSWAPD))
		set_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);

	if (!whole_block)
		goto single_page;

	free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
	if (!free_pages)
		goto single_page;
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (old_block_type == MIGRATE_MOVABLE)
		alike_pages = (int)pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;
	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
	return;

single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

extern "C" bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags)
{
	struct free_area *area;
	int current_order;
	int min_order = order;
	struct page *page;
	int fallback_mt = -1;
	bool can_steal = false;

	if (order < pageblock_order && (alloc_flags & ALLOC_AVOID_FRAG))
		min_order = pageblock_order;

	for (current_order = MAX_ORDER; current_order >= min_order; --current_order) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, (unsigned int)current_order, start_migratetype, false,
						     &can_steal);
		if (fallback_mt == -1)
			continue;
		// A movable request that would not take over the pageblock
		// borrows the smallest block that fits instead.
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order <= MAX_ORDER; current_order++) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, (unsigned int)current_order, start_migratetype, false,
						     &can_steal);
		if (fallback_mt != -1)
			break;
	}
	if (WARN_ON_ONCE(current_order > MAX_ORDER))
		return false;

do_steal:
	page = get_page_from_free_area(area, fallback_mt);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	return true;
}

extern "C" void reserve_highatomic_pageblock(struct page *page, struct zone *zone)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;
	unsigned long flags;

	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic < max_managed) {
		int mt = get_pageblock_migratetype(page);

		if (migratetype_is_mergeable(mt)) {
			zone->nr_reserved_highatomic += pageblock_nr_pages;
			set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
			move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
		}
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

extern "C" bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zonelist *zonelist = ac->zonelist;
	struct zoneref *z;
	struct zone *zone;
	unsigned long flags;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, ac->highest_zoneidx, ac->nodemask)
	{
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;
		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
			struct page *page = get_page_from_free_area(&zone->free_area[order], MIGRATE_HIGHATOMIC);

			if (!page)
				continue;
			if (is_migrate_highatomic(get_pageblock_migratetype(page)))
				zone->nr_reserved_highatomic -=
					min_t(unsigned long, pageblock_nr_pages, zone->nr_reserved_highatomic);
			set_pageblock_migratetype(page, ac->migratetype);
			int moved = move_freepages_block(zone, page, ac->migratetype, nullptr);
			if (moved) {
				spin_unlock_irqrestore(&zone->lock, flags);
				return true;
			}
		}
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	return false;
}

// ---- Page checks and bad-page reports ----

// Rate limit of bad_page: a burst of 60 reports, then silence until 60 s
// after the first. Updated without a lock; racing reports may miscount.
static unsigned long bad_page_resume;
static unsigned long bad_page_nr_shown;
static unsigned long bad_page_nr_unshown;

extern "C" void bad_page(struct page *page, const char *reason)
{
	if (bad_page_nr_shown == 60) {
		if (time_before(jiffies, bad_page_resume)) {
			bad_page_nr_unshown++;
			goto out;
		}
		if (bad_page_nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n", bad_page_nr_unshown);
			bad_page_nr_unshown = 0;
		}
		bad_page_nr_shown = 0;
	}
	if (bad_page_nr_shown++ == 0)
		bad_page_resume = jiffies + 60 * HZ;

	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, __page_to_pfn(page));
	dump_page(page, reason);
	dump_stack();
out:
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, 0);
}

static const char *page_bad_reason(struct page *page, unsigned long flags)
{
	const char *bad_reason = nullptr;

	if (unlikely(atomic_read(&page->_mapcount) != -1))
		bad_reason = "nonzero mapcount";
	if (unlikely(page->mapping != nullptr))
		bad_reason = "non-NULL mapping";
	if (unlikely(page_ref_count(page) != 0))
		bad_reason = "nonzero _refcount";
	if (unlikely((page->flags & 0xffffffffUL) & flags)) {
		if (flags == PAGE_FLAGS_CHECK_AT_PREP)
			bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
		else
			bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	}
	if (unlikely(page->memcg_data))
		bad_reason = "page still charged to cgroup";
	return bad_reason;
}

static inline bool page_expected_state(struct page *page, unsigned long check_flags)
{
	if (unlikely(atomic_read(&page->_mapcount) != -1))
		return false;
	if (unlikely((unsigned long)page->mapping | (unsigned long)page_ref_count(page) | page->memcg_data |
		     ((page->flags & 0xffffffffUL) & check_flags)))
		return false;
	return true;
}

static void free_page_is_bad_report(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
}

static inline bool free_page_is_bad(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	free_page_is_bad_report(page);
	return true;
}

static bool check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP | (1UL << PG_hwpoison))))
		return false;
	if (PageHWPoison(page)) {
		page_mapcount_reset(page);
		return true;
	}
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP));
	return true;
}

extern "C" bool check_new_pages(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(page + i)))
			return true;
	return false;
}

static inline void clear_highpages(struct page *page, unsigned int order)
{
	memset(__page_address(page), 0, PAGE_SIZE << order);
}

static inline void kernel_poison_pages(struct page *page, unsigned int order)
{
	__kernel_poison_pages(page, 1 << order);
}
static inline void kernel_unpoison_pages(struct page *page, unsigned int order)
{
	__kernel_unpoison_pages(page, 1 << order);
}

static bool free_pages_prepare(struct page *page, unsigned int order, bool check_head)
{
	int bad = 0;
	bool init = init_on_free;

	if (unlikely(test_page_flag(compound_head(page), PG_mlocked))) {
		struct page *head = compound_head(page);
		long nr = PageHead(head) ? (long)head[1].compound_nr : 1;

		__ClearPageMlocked(head);
		mod_zone_page_state(page_zone(head), NR_MLOCK, -nr);
		count_vm_events(UNEVICTABLE_PGCLEARED, nr);
	}

	if (unlikely(PageHWPoison(page)) && !order)
		return false;

	if (unlikely(order)) {
		bool compound = PageCompound(page);

		if (compound) {
			clear_bit(PG_double_map, &page[1].flags);
			clear_bit(PG_has_hwpoisoned, &page[1].flags);
		}
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound) {
				page[i].mapping = nullptr;
				page[i].compound_head = 0;
			}
			if (unlikely(free_page_is_bad(page + i))) {
				bad++;
				continue;
			}
			page[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if ((unsigned long)page->mapping & 3)
		page->mapping = nullptr;
	if (check_head && free_page_is_bad(page))
		bad++;
	if (bad)
		return false;

	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	page_cpupid_reset_last(page);
	page->private_ = 0;
	if (page_poisoning_enabled)
		kernel_poison_pages(page, order);
	if (init)
		clear_highpages(page, order);
	return true;
}

extern "C" bool free_pcp_prepare(struct page *page, unsigned int order)
{
	return free_pages_prepare(page, order, false);
}

extern "C" void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long flags;
	unsigned long pfn = __page_to_pfn(page);
	struct zone *zone = page_zone(page);

	if (!free_pages_prepare(page, order, true))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);

	spin_lock_irqsave(&zone->lock, flags);
	if (unlikely(zone->nr_isolate_pageblock || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
	count_vm_events(PGFREE, 1L << order);
}

extern "C" void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	for (unsigned long i = 0; i < nr_pages; i++) {
		__ClearPageReserved(page + i);
		set_page_count(page + i, 0);
	}
	atomic_long_add((long)nr_pages, &page_zone(page)->managed_pages);
	__free_pages_ok(page, order, FPI_TAIL);
}

extern "C" void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	bool init = (init_on_alloc || (gfp_flags & __GFP_ZERO)) && !init_on_free;

	page->private_ = 0;
	set_page_count(page, 1);
	if (page_poisoning_enabled)
		kernel_unpoison_pages(page, order);
	if (init)
		clear_highpages(page, order);
}

extern "C" void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	if (alloc_flags & ALLOC_IGNORE_WMARK)
		set_page_pfmemalloc(page);
	else
		clear_page_pfmemalloc(page);
}

// ---- Per-CPU page lists ----
//
// Each CPU owns one per_cpu_pages per zone. The owner takes its lock by
// trylock with preemption off, so an interrupt arriving while the lock is
// held falls back to the buddy lists instead of deadlocking; drains from
// other CPUs take it plainly. Lock order: pcp->lock before zone->lock.

extern "C" void zone_statistics(struct zone *preferred_zone, struct zone *z, long nr_account)
{
	if (!vm_numa_stat_key)
		return;
	(void)nr_account;
	struct per_cpu_zonestat *pz = this_cpu_ptr(z->per_cpu_zonestats);
	enum numa_stat_item local_stat = NUMA_LOCAL;

	if (zone_to_nid(z) != local_node_id())
		local_stat = NUMA_OTHER;
	if (zone_to_nid(z) == zone_to_nid(preferred_zone)) {
		pz->vm_numa_event[NUMA_HIT]++;
	} else {
		pz->vm_numa_event[NUMA_MISS]++;
		this_cpu_ptr(preferred_zone->per_cpu_zonestats)->vm_numa_event[NUMA_FOREIGN]++;
	}
	pz->vm_numa_event[local_stat]++;
}

static inline void count_alloc_events(struct zone *preferred_zone, struct zone *zone, unsigned int order)
{
	preempt_disable();
	__count_vm_events((enum vm_event_item)(PGALLOC_DMA + zone_idx(zone)), 1L << order);
	zone_statistics(preferred_zone, zone, 1);
	preempt_enable();
}

extern "C" int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
			    int migratetype, unsigned int alloc_flags)
{
	unsigned long flags;
	int allocated = 0;
	unsigned long i;

	spin_lock_irqsave(&zone->lock, flags);
	for (i = 0; i < count; ++i) {
		struct page *page = __rmqueue(zone, order, migratetype, alloc_flags);

		if (unlikely(!page))
			break;
		// A bad block is dropped for good; it still left the free
		// counters below.
		if (unlikely(check_new_pages(page, order)))
			continue;
		list_add_tail(&page->pcp_list, list);
		allocated++;
		if (is_migrate_cma((int)page->index))
			__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, -(1L << order));
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(i << order));
	spin_unlock_irqrestore(&zone->lock, flags);
	return allocated;
}

extern "C" struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype,
					  unsigned int alloc_flags, struct per_cpu_pages *pcp, struct list_head *list)
{
	if (list_empty(list)) {
		int batch = READ_ONCE(pcp->batch);

		if (batch > 1)
			batch = max(batch >> order, 2);
		int alloced = rmqueue_bulk(zone, order, (unsigned long)batch, list, migratetype, alloc_flags);

		pcp->count += alloced << order;
		if (unlikely(list_empty(list)))
			return nullptr;
	}
	struct page *page = list_first_entry(list, struct page, pcp_list);

	list_del(&page->pcp_list);
	pcp->count -= 1 << order;
	return page;
}

static struct page *rmqueue_pcplist(struct zone *preferred_zone, struct zone *zone, unsigned int order,
				    int migratetype, unsigned int alloc_flags)
{
	preempt_disable();
	struct per_cpu_pages *pcp = this_pcp(zone);

	if (!spin_trylock(&pcp->lock)) {
		preempt_enable();
		return nullptr;
	}
	pcp->free_factor >>= 1;
	struct list_head *list = &pcp->lists[order_to_pindex(migratetype, order)];
	struct page *page = __rmqueue_pcplist(zone, order, migratetype, alloc_flags, pcp, list);

	spin_unlock(&pcp->lock);
	preempt_enable();
	if (page)
		count_alloc_events(preferred_zone, zone, order);
	return page;
}

extern "C" void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex)
{
	unsigned long flags;
	int min_pindex = 0;
	int max_pindex = NR_PCP_LISTS - 1;

	count = min(pcp->count, count);
	pindex = pindex - 1;

	spin_lock_irqsave(&zone->lock, flags);
	bool isolated_pageblocks = zone->nr_isolate_pageblock != 0;

	while (count > 0) {
		struct list_head *list;

		// Round-robin over the lists, narrowing the bounds as the
		// lists at either end run empty.
		do {
			if (++pindex > max_pindex)
				pindex = min_pindex;
			list = &pcp->lists[pindex];
			if (!list_empty(list))
				break;
			if (pindex == max_pindex)
				max_pindex--;
			if (pindex == min_pindex)
				min_pindex++;
		} while (1);

		unsigned int order = pindex_to_order((unsigned int)pindex);
		int nr_pages = 1 << order;

		do {
			struct page *page = list_last_entry(list, struct page, pcp_list);

			list_del(&page->pcp_list);
			count -= nr_pages;
			pcp->count -= nr_pages;
			if (unlikely(free_page_is_bad(page)))
				continue;
			unsigned long pfn = __page_to_pfn(page);
			int mt = (int)page->index;

			if (unlikely(isolated_pageblocks))
				mt = get_pageblock_migratetype(page);
			__free_one_page(page, pfn, zone, order, mt, FPI_NONE);
		} while (count > 0 && !list_empty(list));
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

static int nr_pcp_free(struct per_cpu_pages *pcp, int high, bool free_high)
{
	int batch = READ_ONCE(pcp->batch);

	if (unlikely(free_high))
		return pcp->count;
	if (unlikely(high < batch))
		return 1;
	int min_nr_free = batch;
	int max_nr_free = high - batch;

	batch <<= pcp->free_factor;
	if (batch < max_nr_free && pcp->free_factor < 5)
		pcp->free_factor++;
	return clamp(batch, min_nr_free, max_nr_free);
}

static int nr_pcp_high(struct per_cpu_pages *pcp, struct zone *zone, bool free_high)
{
	int high = READ_ONCE(pcp->high);

	if (unlikely(!high || free_high))
		return 0;
	if (!test_bit(ZONE_RECLAIM_ACTIVE, &zone->flags))
		return high;
	return min(READ_ONCE(pcp->batch) << 2, high);
}

static void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page,
				   int migratetype, unsigned int order)
{
	__count_vm_events(PGFREE, 1L << order);
	unsigned int pindex = order_to_pindex(migratetype, order);

	list_add(&page->pcp_list, &pcp->lists[pindex]);
	pcp->count += 1 << order;

	bool free_high = pcp->free_factor && order && order <= PAGE_ALLOC_COSTLY_ORDER;
	int high = nr_pcp_high(pcp, zone, free_high);

	if (pcp->count >= high)
		free_pcppages_bulk(zone, nr_pcp_free(pcp, high, free_high), pcp, (int)pindex);
}

extern "C" void free_unref_page(struct page *page, unsigned int order)
{
	unsigned long pfn = __page_to_pfn(page);

	if (!free_pcp_prepare(page, order))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);
	int pcpmigratetype = migratetype;

	page->index = (unsigned long)migratetype;
	if (unlikely(migratetype >= MIGRATE_PCPTYPES)) {
		if (unlikely(is_migrate_isolate(migratetype))) {
			free_one_page(page_zone(page), page, pfn, order, migratetype);
			return;
		}
		pcpmigratetype = MIGRATE_MOVABLE;
	}

	struct zone *zone = page_zone(page);

	preempt_disable();
	struct per_cpu_pages *pcp = this_pcp(zone);

	if (spin_trylock(&pcp->lock)) {
		free_unref_page_commit(zone, pcp, page, pcpmigratetype, order);
		spin_unlock(&pcp->lock);
	} else {
		free_one_page(zone, page, pfn, order, migratetype);
	}
	preempt_enable();
}

extern "C" void free_unref_page_list(struct list_head *list)
{
	struct page *page, *next;
	struct per_cpu_pages *pcp = nullptr;
	struct zone *locked_zone = nullptr;
	int batch_count = 0;

	list_for_each_entry_safe(page, next, list, lru)
	{
		unsigned long pfn = __page_to_pfn(page);

		if (!free_pcp_prepare(page, 0)) {
			list_del(&page->lru);
			continue;
		}
		int migratetype = get_pfnblock_migratetype(page, pfn);

		page->index = (unsigned long)migratetype;
		if (unlikely(is_migrate_isolate(migratetype))) {
			list_del(&page->lru);
			free_one_page(page_zone(page), page, pfn, 0, migratetype);
		}
	}

	preempt_disable();
	list_for_each_entry_safe(page, next, list, lru)
	{
		struct zone *zone = page_zone(page);

		list_del(&page->lru);
		int migratetype = (int)page->index;

		// Bound lock hold times: re-take the lock every 32 pages.
		if (zone != locked_zone || batch_count == 32) {
			if (pcp)
				spin_unlock(&pcp->lock);
			batch_count = 0;
			pcp = this_pcp(zone);
			if (unlikely(!spin_trylock(&pcp->lock))) {
				pcp = nullptr;
				locked_zone = nullptr;
				free_one_page(zone, page, __page_to_pfn(page), 0, migratetype);
				continue;
			}
			locked_zone = zone;
		}
		if (unlikely(migratetype >= MIGRATE_PCPTYPES))
			migratetype = MIGRATE_MOVABLE;
		free_unref_page_commit(zone, pcp, page, migratetype, 0);
		batch_count++;
	}
	if (pcp)
		spin_unlock(&pcp->lock);
	preempt_enable();
}

extern "C" void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	int to_drain = min(READ_ONCE(pcp->count), READ_ONCE(pcp->batch));

	if (to_drain > 0) {
		spin_lock(&pcp->lock);
		free_pcppages_bulk(zone, to_drain, pcp, 0);
		spin_unlock(&pcp->lock);
	}
}

extern "C" void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
	int count;

	do {
		spin_lock(&pcp->lock);
		count = pcp->count;
		int to_drain = 0;
		if (count) {
			to_drain = min(count, READ_ONCE(pcp->batch) << 5);
			free_pcppages_bulk(zone, to_drain, pcp, 0);
		}
		spin_unlock(&pcp->lock);
		if (count <= to_drain)
			break;
	} while (1);
}

static void drain_pages(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone) drain_pages_zone(cpu, zone);
}

extern "C" void drain_local_pages(struct zone *zone)
{
	unsigned int cpu = raw_smp_processor_id();

	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

static DEFINE_MUTEX(pcpu_drain_mutex);
// CPUs found with cached pages by the running system-wide drain; guarded
// by pcpu_drain_mutex.
static struct cpumask cpus_with_pcps;

extern "C" void __drain_all_pages(struct zone *zone, bool force_all_cpus)
{
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}

	unsigned int cpu;

	for_each_online_cpu(cpu) {
		bool has_pcps = false;

		if (force_all_cpus) {
			has_pcps = true;
		} else if (zone) {
			has_pcps = per_cpu_ptr(zone->per_cpu_pageset, cpu)->count != 0;
		} else {
			struct zone *z;

			for_each_populated_zone(z) {
				if (per_cpu_ptr(z->per_cpu_pageset, cpu)->count) {
					has_pcps = true;
					break;
				}
			}
		}
		if (has_pcps)
			cpumask_set_cpu(cpu, &cpus_with_pcps);
		else
			cpumask_clear_cpu(cpu, &cpus_with_pcps);
	}

	// Another CPU's lists are drained from here under their lock; no
	// cross-CPU call is needed.
	for_each_cpu(cpu, &cpus_with_pcps) {
		if (zone)
			drain_pages_zone(cpu, zone);
		else
			drain_pages(cpu);
	}
	mutex_unlock(&pcpu_drain_mutex);
}

extern "C" void drain_all_pages(struct zone *zone)
{
	__drain_all_pages(zone, false);
}

// ---- Watermark tests ----

static inline long __zone_watermark_unusable_free(struct zone *z, unsigned int order, unsigned int alloc_flags)
{
	long unusable_free = (1L << order) - 1;

	if (likely(!(alloc_flags & ALLOC_ANY_RESERVE)))
		unusable_free += (long)z->nr_reserved_highatomic;
	if (!(alloc_flags & ALLOC_USE_CMA))
		unusable_free += (long)zone_page_state(z, NR_FREE_CMA_PAGES);
	return unusable_free;
}

extern "C" bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				    unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;

	free_pages -= __zone_watermark_unusable_free(z, order, alloc_flags);
	if (unlikely(alloc_flags & ALLOC_ANY_RESERVE)) {
		if (alloc_flags & ALLOC_HIGH_PRIO) {
			min -= min / 2;
			if (alloc_flags & ALLOC_NONBLOCKING)
				min -= min / 4;
		}
		if (alloc_flags & ALLOC_OOM_RESERVE)
			min -= min / 2;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o < NR_FREE_ORDERS; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_flags & ALLOC_USE_CMA) && !list_empty(&area->free_list[MIGRATE_CMA]))
			return true;
		if ((alloc_flags & (ALLOC_HIGHATOMIC_OK | ALLOC_OOM_RESERVE)) &&
		    !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

extern "C" bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				  unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

extern "C" bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				    unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (!order) {
		long fast_free = free_pages - min(free_pages, __zone_watermark_unusable_free(z, 0, alloc_flags));

		if (fast_free > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	// The boost only makes kswapd start earlier; it must not make atomic
	// requests fail.
	if (unlikely(!order && (gfp_mask & __GFP_ATOMIC) && z->watermark_boost &&
		     ((alloc_flags & ALLOC_WMARK_MASK) == WMARK_MIN))) {
		mark = z->_watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

extern "C" bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (z->percpu_drift_mark && free_pages < (long)z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

// ---- Allocation fast path ----

static inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;

	return (enum zone_type)((0x1320122u >> (bit * 2)) & 3);
}

static inline int gfp_migratetype(gfp_t gfp_flags)
{
	if (unlikely(page_group_by_mobility_disabled))
		return MIGRATE_UNMOVABLE;
	return (int)((gfp_flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

static inline unsigned int gfp_to_alloc_flags_cma(gfp_t gfp_mask, unsigned int alloc_flags)
{
	if (gfp_migratetype(gfp_mask) == MIGRATE_MOVABLE)
		alloc_flags |= ALLOC_USE_CMA;
	return alloc_flags;
}

// Error injection point for allocation failures; never fails by itself.
static bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order)
{
	(void)gfp_mask;
	(void)order;
	return false;
}

extern "C" bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid, nodemask_t *nodemask,
				    struct alloc_context *ac, gfp_t *alloc_gfp, unsigned int *alloc_flags)
{
	ac->highest_zoneidx = gfp_zone(gfp_mask);
	ac->zonelist = node_zonelist(preferred_nid, gfp_mask);
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp_mask);
	*alloc_gfp = gfp_mask;

	if (should_fail_alloc_page(gfp_mask, order))
		return false;
	*alloc_flags = gfp_to_alloc_flags_cma(gfp_mask, *alloc_flags);
	ac->spread_dirty_pages = (gfp_mask & __GFP_WRITE) != 0;
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	return true;
}

static inline unsigned int alloc_flags_nofragment(struct zone *zone, gfp_t gfp_mask)
{
	unsigned int alloc_flags = gfp_mask & __GFP_KSWAPD_RECLAIM;

	if (!zone)
		return alloc_flags;
	if (zone_idx(zone) != ZONE_NORMAL)
		return alloc_flags;
	if (num_online_nodes() > 1 && !populated_zone(zone - 1))
		return alloc_flags;
	return alloc_flags | ALLOC_AVOID_FRAG;
}

// Wakes kswapd of a zone's node (empty until reclaim exists).
static inline void wakeup_kswapd_zone(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx)
{
	wakeup_kswapd(zone, gfp_flags, order, highest_zoneidx);
}

static struct page *rmqueue_buddy(struct zone *preferred_zone, struct zone *zone, unsigned int order,
				  unsigned int alloc_flags, int migratetype)
{
	struct page *page;
	unsigned long flags;

	do {
		page = nullptr;
		spin_lock_irqsave(&zone->lock, flags);
		if (alloc_flags & ALLOC_HIGHATOMIC_OK)
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
		if (!page) {
			page = __rmqueue(zone, order, migratetype, alloc_flags);
			if (!page && (alloc_flags & (ALLOC_OOM_RESERVE | ALLOC_NONBLOCKING)))
				page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			if (!page) {
				spin_unlock_irqrestore(&zone->lock, flags);
				return nullptr;
			}
		}
		__mod_zone_freepage_state(zone, -(1 << order), (int)page->index);
		spin_unlock_irqrestore(&zone->lock, flags);
	} while (check_new_pages(page, order));

	count_alloc_events(preferred_zone, zone, order);
	return page;
}

static inline struct page *rmqueue(struct zone *preferred_zone, struct zone *zone, unsigned int order,
				   gfp_t gfp_flags, unsigned int alloc_flags, int migratetype)
{
	struct page *page = nullptr;

	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && (order > 1));
	if (likely(pcp_allowed_order(order)) &&
	    ((alloc_flags & ALLOC_USE_CMA) || migratetype != MIGRATE_MOVABLE))
		page = rmqueue_pcplist(preferred_zone, zone, order, migratetype, alloc_flags);
	if (!page)
		page = rmqueue_buddy(preferred_zone, zone, order, alloc_flags, migratetype);

	if (unlikely(test_bit(ZONE_BOOSTED_WATERMARK, &zone->flags))) {
		clear_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);
		wakeup_kswapd_zone(zone, 0, 0, (enum zone_type)zone_idx(zone));
	}
	return page;
}

extern "C" struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags_in,
					       const struct alloc_context *ac)
{
	unsigned int alloc_flags = (unsigned int)alloc_flags_in;
	struct zoneref *z;
	struct zone *zone;
	bool no_fallback;

retry:
	no_fallback = alloc_flags & ALLOC_AVOID_FRAG;
	z = ac->preferred_zoneref;
	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask)
	{
		// Dirty-limit spreading (__GFP_WRITE) joins here once the
		// writeback limits exist.
		if (no_fallback && num_online_nodes() > 1 && zone != ac->preferred_zoneref->zone) {
			if (zone_to_nid(zone) != zone_to_nid(ac->preferred_zoneref->zone)) {
				alloc_flags &= ~ALLOC_AVOID_FRAG;
				goto retry;
			}
		}

		unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOC_WMARK_MASK));

		if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask)) {
			if (alloc_flags & ALLOC_IGNORE_WMARK)
				goto try_this_zone;
			// Node reclaim is off (zone_reclaim_mode 0).
			continue;
		}
try_this_zone:
		struct page *page =
			rmqueue(ac->preferred_zoneref->zone, zone, order, gfp_mask, alloc_flags, ac->migratetype);
		if (page) {
			prep_new_page(page, order, gfp_mask, alloc_flags);
			if (unlikely(alloc_flags & ALLOC_HIGHATOMIC_OK))
				reserve_highatomic_pageblock(page, zone);
			return page;
		}
	}
	if (no_fallback) {
		alloc_flags &= ~ALLOC_AVOID_FRAG;
		goto retry;
	}
	return nullptr;
}

extern "C" struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	struct page *page;
	unsigned int alloc_flags = ALLOC_WMARK_LOW;
	gfp_t alloc_gfp;
	struct alloc_context ac = {};

	if (WARN_ON_ONCE_GFP(order > MAX_ORDER, gfp))
		return nullptr;
	if (preferred_nid < 0)
		preferred_nid = local_node_id();
	gfp &= gfp_allowed_mask;
	// The task's no-I/O, no-filesystem and pinning scopes apply here once
	// tasks carry those flags.
	if (!prepare_alloc_pages(gfp, order, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		return nullptr;

	alloc_flags |= alloc_flags_nofragment(ac.preferred_zoneref->zone, gfp);
	page = get_page_from_freelist(alloc_gfp, order, (int)alloc_flags, &ac);
	if (likely(page))
		return page;

	alloc_gfp = gfp;
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	return __alloc_pages_slowpath(alloc_gfp, order, &ac);
}

extern "C" struct folio *__folio_alloc(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	struct page *page = __alloc_pages(gfp | __GFP_COMP, order, preferred_nid, nodemask);

	return (struct folio *)page;
}

extern "C" struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages(gfp, order, local_node_id(), nullptr);
}

// ---- Allocation slow path ----

extern "C" unsigned int gfp_to_alloc_flags(gfp_t gfp_mask, unsigned int order)
{
	unsigned int alloc_flags = ALLOC_WMARK_MIN | ALLOC_CHECK_CPUSET;

	alloc_flags |= gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);
	if (!(gfp_mask & __GFP_DIRECT_RECLAIM)) {
		if (!(gfp_mask & __GFP_NOMEMALLOC)) {
			alloc_flags |= ALLOC_NONBLOCKING;
			if (order > 0 && (alloc_flags & ALLOC_HIGH_PRIO))
				alloc_flags |= ALLOC_HIGHATOMIC_OK;
		}
		if (alloc_flags & ALLOC_HIGH_PRIO)
			alloc_flags &= ~ALLOC_CHECK_CPUSET;
	}
	// Real-time tasks get ALLOC_HIGH_PRIO once tasks carry a priority.
	return gfp_to_alloc_flags_cma(gfp_mask, alloc_flags);
}

// The reserve grant. Tasks in reclaim (memory-allocation flag) and OOM
// victims are granted reserves once tasks carry those flags; until then
// only __GFP_MEMALLOC grants them.
static unsigned int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return ALLOC_IGNORE_WMARK;
	return 0;
}

extern "C" bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	return __gfp_pfmemalloc_flags(gfp_mask) != 0;
}

static void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	int last_nid = -1;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask)
	{
		if (!managed_zone(zone) || last_nid == zone_to_nid(zone))
			continue;
		wakeup_kswapd_zone(zone, gfp_mask, (int)order, ac->highest_zoneidx);
		last_nid = zone_to_nid(zone);
	}
}

static struct ratelimit_simple {
	unsigned long begin;
	int printed;
} nopage_rs;

// 10 s interval, burst 1.
static bool nopage_ratelimit(void)
{
	if (!nopage_rs.begin || time_after_eq(jiffies, nopage_rs.begin + 10 * HZ)) {
		nopage_rs.begin = jiffies ? jiffies : 1;
		nopage_rs.printed = 0;
	}
	if (nopage_rs.printed)
		return false;
	nopage_rs.printed = 1;
	return true;
}

static bool has_managed_dma(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		if (managed_zone(&pgdat->node_zones[ZONE_DMA]))
			return true;
	}
	return false;
}

extern "C" void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	if ((gfp_mask & __GFP_NOWARN) || !nopage_ratelimit() || ((gfp_mask & __GFP_DMA) && !has_managed_dma()))
		return;

	char msg[128];
	va_list args;

	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	if (nodemask)
		printk(KERN_WARNING "%s: %s, mode:%#x(%pGg), nodemask=%*pbl\n", current->comm, msg, gfp_mask,
		       &gfp_mask, MAX_NUMNODES, nodemask->bits);
	else
		printk(KERN_WARNING "%s: %s, mode:%#x(%pGg), nodemask=(null)\n", current->comm, msg, gfp_mask,
		       &gfp_mask);
	dump_stack();
	__show_free_areas(0, nodemask, gfp_zone(gfp_mask));
}

static struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						 const struct alloc_context *ac, unsigned long *did_some_progress)
{
	*did_some_progress = try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask);
	if (unlikely(!*did_some_progress))
		return nullptr;

	bool drained = false;
retry:
	struct page *page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (!page && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return page;
}

static bool should_reclaim_retry(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
				 unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops)
{
	struct zone *zone;
	struct zoneref *z;

	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;
	if (*no_progress_loops > 16)
		return unreserve_highatomic_pageblock(ac, true);

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask)
	{
		// Reclaimable pages join the estimate once the LRU exists.
		unsigned long available = zone_page_state_snapshot(zone, NR_FREE_PAGES);

		if (__zone_watermark_ok(zone, order, min_wmark_pages(zone), ac->highest_zoneidx, alloc_flags,
					(long)available))
			return true;
	}
	(void)gfp_mask;
	return unreserve_highatomic_pageblock(ac, true);
}

static struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
					  unsigned long *did_some_progress)
{
	*did_some_progress = 0;
	struct page *page = get_page_from_freelist((gfp_mask | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
						   ALLOC_WMARK_HIGH | ALLOC_CHECK_CPUSET, ac);
	if (page)
		return page;
	if (order > PAGE_ALLOC_COSTLY_ORDER || (gfp_mask & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) ||
	    ac->highest_zoneidx < ZONE_NORMAL || (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS))
		return nullptr;
	if (out_of_memory(ac->zonelist, ac->nodemask, gfp_mask, (int)order) || (gfp_mask & __GFP_NOFAIL)) {
		*did_some_progress = 1;
		if (gfp_mask & __GFP_NOFAIL) {
			page = get_page_from_freelist(gfp_mask, order, ALLOC_IGNORE_WMARK | ALLOC_CHECK_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, ALLOC_IGNORE_WMARK, ac);
		}
	}
	return page;
}

extern "C" struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	const bool costly_order = order > PAGE_ALLOC_COSTLY_ORDER;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress;
	int no_progress_loops;
	unsigned int zonelist_iter_cookie;
	unsigned int reserve_flags;

	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;

restart:
	no_progress_loops = 0;
	zonelist_iter_cookie = read_seqcount_begin(&zonelist_update_seq);

	alloc_flags = gfp_to_alloc_flags(gfp_mask, order);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	if (alloc_flags & ALLOC_WAKE_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	// Direct compaction (first round, then after each reclaim round)
	// joins here once compaction exists; until then it is skipped, which
	// is its "no progress" answer.
	if (costly_order && (gfp_mask & __GFP_NORETRY) && can_direct_reclaim && (gfp_mask & __GFP_IO) &&
	    !gfp_pfmemalloc_allowed(gfp_mask))
		goto nopage;

retry:
	if (read_seqcount_retry(&zonelist_update_seq, zonelist_iter_cookie))
		goto restart;
	if (alloc_flags & ALLOC_WAKE_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	reserve_flags = __gfp_pfmemalloc_flags(gfp_mask);
	if (reserve_flags)
		alloc_flags = gfp_to_alloc_flags_cma(gfp_mask, reserve_flags) | (alloc_flags & ALLOC_WAKE_KSWAPD);
	if (!(alloc_flags & ALLOC_CHECK_CPUSET) || reserve_flags) {
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	}

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;
	if (!can_direct_reclaim)
		goto nopage;

	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (costly_order && (!(gfp_mask & __GFP_IO) || !(gfp_mask & __GFP_RETRY_MAYFAIL)))
		goto nopage;
	if (should_reclaim_retry(gfp_mask, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;
	if (read_seqcount_retry(&zonelist_update_seq, zonelist_iter_cookie))
		goto restart;

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;
	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (read_seqcount_retry(&zonelist_update_seq, zonelist_iter_cookie))
		goto restart;
	if (gfp_mask & __GFP_NOFAIL) {
		if (!can_direct_reclaim) {
			WARN_ON_ONCE_GFP(1, gfp_mask);
			goto fail;
		}
		WARN_ON_ONCE_GFP(costly_order, gfp_mask);
		page = get_page_from_freelist(gfp_mask, order, ALLOC_HIGH_PRIO | ALLOC_CHECK_CPUSET, ac);
		if (!page)
			page = get_page_from_freelist(gfp_mask, order, ALLOC_HIGH_PRIO, ac);
		if (page)
			goto got_pg;
		cpu_relax();
		goto retry;
	}
fail:
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
got_pg:
	return page;
}

// Frees through the per-CPU lists where the order allows it.
extern "C" void free_the_page(struct page *page, unsigned int order)
{
	if (pcp_allowed_order(order))
		free_unref_page(page, order);
	else
		__free_pages_ok(page, order, FPI_NONE);
}
