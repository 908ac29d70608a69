// Page isolation and contiguous range allocation: pageblocks of a range
// become MIGRATE_ISOLATE so that the allocator cannot hand their free pages
// out, the range is checked to be entirely free, and its pages are taken.
//
// Migration does not exist yet: a range that holds pages in use fails with
// -EBUSY instead of having them moved away.
//
// Pageblock type changes and free-list moves run under zone->lock with
// interrupts off.
#include "internal.h"

#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>

#define ISOLATE_FOR_OFFLINE 1
#define ISOLATE_REPORT_FAILURE 2

static inline struct page *pfn_to_online_page(unsigned long pfn)
{
	if (!pfn_valid(pfn) || !online_section(__pfn_to_section(pfn)))
		return nullptr;
	return __pfn_to_page(pfn);
}

// The first page of [start_pfn, end_pfn) that cannot leave the range, or
// null. Movable pages would be migrated; with no migration, only free
// blocks count as able to leave.
static struct page *has_unmovable_pages(unsigned long start_pfn, unsigned long end_pfn, int migratetype, int flags)
{
	struct page *page = __pfn_to_page(start_pfn);

	(void)flags;
	if (is_migrate_cma(get_pageblock_migratetype(page)))
		return is_migrate_cma(migratetype) ? nullptr : page;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page = __pfn_to_page(pfn);
		if (PageReserved(page))
			return page;
		if (page_zonenum(page) == ZONE_MOVABLE)
			continue;
		if (PageBuddy(page)) {
			pfn += (1UL << buddy_order(page)) - 1;
			continue;
		}
		if (!page_ref_count(page))
			continue;
		if (PageLru(compound_head(page)) || ((unsigned long)page->mapping & 3) == 2)
			continue;
		return page;
	}
	return nullptr;
}

static int set_migratetype_isolate(struct page *page, int migratetype, int isol_flags, unsigned long start_pfn,
				   unsigned long end_pfn)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	if (is_migrate_isolate(get_pageblock_migratetype(page))) {
		spin_unlock_irqrestore(&zone->lock, flags);
		return -EBUSY;
	}
	unsigned long block = __page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	struct page *unmovable = has_unmovable_pages(max(__page_to_pfn(page), start_pfn),
						     min(block + pageblock_nr_pages, end_pfn), migratetype, isol_flags);
	if (!unmovable) {
		int mt = get_pageblock_migratetype(page);

		set_pageblock_migratetype(page, MIGRATE_ISOLATE);
		zone->nr_isolate_pageblock++;
		int nr_pages = move_freepages_block(zone, page, MIGRATE_ISOLATE, nullptr);
		__mod_zone_freepage_state(zone, -nr_pages, mt);
		spin_unlock_irqrestore(&zone->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	if (isol_flags & ISOLATE_REPORT_FAILURE)
		dump_page(unmovable, "unmovable page");
	return -EBUSY;
}

static void unset_migratetype_isolate(struct page *page, int migratetype)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	bool isolated_page = false;

	spin_lock_irqsave(&zone->lock, flags);
	if (!is_migrate_isolate(get_pageblock_migratetype(page))) {
		spin_unlock_irqrestore(&zone->lock, flags);
		return;
	}
	// A free pageblock-order block does not merge while isolated: take it
	// out and put it back so that it merges with a free buddy.
	if (PageBuddy(page) && buddy_order(page) >= pageblock_order) {
		unsigned long pfn = __page_to_pfn(page);
		unsigned long buddy_pfn = __find_buddy_pfn(pfn, pageblock_order);
		struct page *buddy = page + ((long)buddy_pfn - (long)pfn);

		if (pfn_valid(buddy_pfn) && PageBuddy(buddy) && buddy_order(buddy) == pageblock_order &&
		    page_zone_id(buddy) == page_zone_id(page) &&
		    !is_migrate_isolate(get_pageblock_migratetype(buddy)))
			isolated_page = __isolate_free_page(page, pageblock_order) != 0;
	}
	if (!isolated_page) {
		int nr_pages = move_freepages_block(zone, page, migratetype, nullptr);
		__mod_zone_freepage_state(zone, nr_pages, migratetype);
	}
	set_pageblock_migratetype(page, migratetype);
	if (isolated_page)
		__putback_isolated_page(page, pageblock_order, migratetype);
	zone->nr_isolate_pageblock--;
	spin_unlock_irqrestore(&zone->lock, flags);
}

// The pageblock at one end of a range: isolate it and split any free block
// that straddles the boundary.
static int isolate_single_pageblock(unsigned long boundary_pfn, int flags, bool isolate_before, bool skip_isolation,
				    int migratetype)
{
	unsigned long isolate_pageblock = boundary_pfn - (isolate_before ? pageblock_nr_pages : 0);
	struct zone *zone = page_zone(__pfn_to_page(isolate_pageblock));
	unsigned long start_pfn = max(isolate_pageblock & ~(MAX_ORDER_NR_PAGES - 1), zone->zone_start_pfn);
	int ret;

	if (!skip_isolation) {
		ret = set_migratetype_isolate(__pfn_to_page(isolate_pageblock), migratetype, flags, isolate_pageblock,
					      isolate_pageblock + pageblock_nr_pages);
		if (ret)
			return ret;
	}
	if (isolate_before ? !pfn_to_online_page(boundary_pfn) : !pfn_to_online_page(boundary_pfn - 1))
		return 0;

	for (unsigned long pfn = start_pfn; pfn < boundary_pfn;) {
		struct page *page = pfn_to_online_page(pfn);

		if (!page) {
			pfn++;
			continue;
		}
		if (PageBuddy(page)) {
			unsigned int order = buddy_order_unsafe(page);

			if (pfn + (1UL << order) > boundary_pfn) {
				if (split_free_page(page, order, boundary_pfn - pfn))
					continue;
			}
			pfn += 1UL << order;
			continue;
		}
		if (PageHead(page) || PageTail(page)) {
			struct page *head = compound_head(page);
			unsigned long head_pfn = __page_to_pfn(head);

			if (head_pfn + (1UL << compound_order(head)) <= boundary_pfn) {
				pfn = head_pfn + (1UL << compound_order(head));
				continue;
			}
			// A compound page across the boundary would have to be
			// migrated away first.
			goto failed;
		}
		pfn++;
	}
	return 0;
failed:
	if (!skip_isolation)
		unset_migratetype_isolate(__pfn_to_page(isolate_pageblock), migratetype);
	return -EBUSY;
}

extern "C" void undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype)
{
	unsigned long isolate_start = start_pfn & ~(pageblock_nr_pages - 1);
	unsigned long isolate_end = (end_pfn + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);

	for (unsigned long pfn = isolate_start; pfn < isolate_end; pfn += pageblock_nr_pages) {
		struct page *page = pfn_to_online_page(pfn);

		if (!page || !is_migrate_isolate(get_pageblock_migratetype(page)))
			continue;
		unset_migratetype_isolate(page, migratetype);
	}
}

extern "C" int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype, int flags,
					gfp_t gfp_flags)
{
	unsigned long isolate_start = start_pfn & ~(pageblock_nr_pages - 1);
	unsigned long isolate_end = (end_pfn + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	bool skip_isolation = isolate_start == isolate_end - pageblock_nr_pages;
	int ret;

	(void)gfp_flags;
	ret = isolate_single_pageblock(isolate_start, flags, false, false, migratetype);
	if (ret)
		return ret;
	ret = isolate_single_pageblock(isolate_end, flags, true, skip_isolation, migratetype);
	if (ret) {
		unset_migratetype_isolate(__pfn_to_page(isolate_start), migratetype);
		return ret;
	}
	for (unsigned long pfn = isolate_start + pageblock_nr_pages; pfn < isolate_end - pageblock_nr_pages;
	     pfn += pageblock_nr_pages) {
		struct page *page = pfn_to_online_page(pfn);

		if (page && set_migratetype_isolate(page, migratetype, flags, start_pfn, end_pfn)) {
			undo_isolate_page_range(isolate_start, pfn, migratetype);
			unset_migratetype_isolate(__pfn_to_page(isolate_end - pageblock_nr_pages), migratetype);
			return -EBUSY;
		}
	}
	return 0;
}

static unsigned long __test_page_isolated_in_pageblock(unsigned long pfn, unsigned long end_pfn, int flags)
{
	while (pfn < end_pfn) {
		struct page *page = __pfn_to_page(pfn);

		if (PageBuddy(page))
			pfn += 1UL << buddy_order(page);
		else if ((flags & ISOLATE_FOR_OFFLINE) && PageHWPoison(page))
			pfn++;
		else
			break;
	}
	return pfn;
}

extern "C" int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn, int isol_flags)
{
	unsigned long pfn, flags;
	struct page *page = nullptr;

	for (pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		page = nullptr;
		for (unsigned long p = pfn; p < min(pfn + pageblock_nr_pages, end_pfn) && !page; p++)
			page = pfn_to_online_page(p);
		if (page && !is_migrate_isolate(get_pageblock_migratetype(page)))
			return -EBUSY;
	}
	page = nullptr;
	for (pfn = start_pfn; pfn < end_pfn && !page; pfn++)
		page = pfn_to_online_page(pfn);
	if (!page)
		return -EBUSY;
	struct zone *zone = page_zone(page);

	spin_lock_irqsave(&zone->lock, flags);
	pfn = __test_page_isolated_in_pageblock(start_pfn, end_pfn, isol_flags);
	spin_unlock_irqrestore(&zone->lock, flags);
	return pfn < end_pfn ? -EBUSY : 0;
}

// Takes the free blocks of an isolated, tested range off the free lists
// and splits them into allocated order-0 pages; returns the end of the
// last block taken, or 0 when a page of the range is not free.
static unsigned long isolate_freepages_range(unsigned long start_pfn, unsigned long end_pfn)
{
	struct zone *zone = page_zone(__pfn_to_page(start_pfn));
	unsigned long flags, pfn;

	spin_lock_irqsave(&zone->lock, flags);
	for (pfn = start_pfn; pfn < end_pfn;) {
		struct page *page = __pfn_to_page(pfn);

		if (!PageBuddy(page))
			break;
		unsigned int order = buddy_order(page);

		if (!__isolate_free_page(page, order))
			break;
		for (unsigned long i = 0; i < (1UL << order); i++) {
			post_alloc_hook(page + i, 0, 0);
			clear_page_pfmemalloc(page + i);
		}
		pfn += 1UL << order;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return pfn >= end_pfn ? pfn : 0;
}

extern "C" void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long count = 0;

	for (; nr_pages--; pfn++) {
		struct page *page = __pfn_to_page(pfn);

		count += page_ref_count(page) != 1;
		__free_pages(page, 0);
	}
	if (count)
		printk(KERN_WARNING "%lu pages are still in use!\n", count);
}

extern "C" int alloc_contig_range(unsigned long start, unsigned long end, int migratetype, gfp_t gfp_mask)
{
	unsigned long outer_start, outer_end;
	struct zone *zone = page_zone(__pfn_to_page(start));
	int ret;

	ret = start_isolate_page_range(start, end, migratetype, 0, gfp_mask);
	if (ret)
		goto done;
	drain_all_pages(zone);

	outer_start = start;
	for (unsigned int order = 1; order <= MAX_ORDER; order++) {
		unsigned long candidate = start & ~((1UL << order) - 1);
		struct page *page = __pfn_to_page(candidate);

		if (PageBuddy(page)) {
			outer_start = candidate + (1UL << buddy_order(page)) <= start ? start : candidate;
			break;
		}
	}
	if (test_pages_isolated(outer_start, end, 0)) {
		ret = -EBUSY;
		goto done;
	}
	outer_end = isolate_freepages_range(outer_start, end);
	if (!outer_end) {
		ret = -EBUSY;
		goto done;
	}
	if (start != outer_start)
		free_contig_range(outer_start, start - outer_start);
	if (end != outer_end)
		free_contig_range(end, outer_end - end);
done:
	undo_isolate_page_range(start, end, migratetype);
	return ret;
}
