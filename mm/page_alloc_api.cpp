// Allocation and free entry points built on the allocator engine: the
// reference-dropping frees, page splitting, the direct-address wrappers,
// and the exact-size, bulk and fragment allocators.
#include "internal.h"

#include <orvek/bug.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/stackdump.h>

// ---- Free entry points ----


extern "C" void __free_pages(struct page *page, unsigned int order)
{
	bool head = PageHead(page);

	if (put_page_testzero(page)) {
		free_the_page(page, order);
	} else if (!head) {
		while (order-- > 0)
			free_the_page(page + (1 << order), order);
	}
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(__virt_to_page(addr), order);
}

extern "C" void free_compound_page(struct page *page)
{
	free_the_page(page, compound_order(page));
}

extern "C" void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}

extern "C" unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);

	if (!page)
		return 0;
	return (unsigned long)__page_address(page);
}

extern "C" unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

// ---- Exact-size allocations ----

static void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (!addr)
		return nullptr;
	struct page *page = __virt_to_page(addr);
	struct page *last = page + PFN_UP(size);
	struct page *end = page + (1UL << order);

	// Pages the caller keeps get their own reference; the rest, still
	// at count 0, go back to the tail of their free lists.
	for (struct page *p = page + 1; p < last; p++)
		set_page_count(p, 1);
	for (struct page *p = last; p < end; p++)
		__free_pages_ok(p, 0, FPI_TAIL);
	return (void *)addr;
}

static gfp_t exact_gfp_check(gfp_t gfp_mask)
{
	if (WARN_ON_ONCE(gfp_mask & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp_mask &= ~(__GFP_COMP | __GFP_HIGHMEM);
	return gfp_mask;
}

extern "C" void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = get_order(size);

	gfp_mask = exact_gfp_check(gfp_mask);
	return make_alloc_exact(__get_free_pages(gfp_mask, order), order, size);
}

extern "C" void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask)
{
	unsigned int order = get_order(size);

	gfp_mask = exact_gfp_check(gfp_mask);
	if (nid < 0)
		nid = local_node_id();
	if ((gfp_mask & __GFP_THISNODE) && (gfp_mask & __GFP_NOWARN) && !node_online(nid)) {
		printk(KERN_WARNING "%pGg allocation from offline node %d\n", &gfp_mask, nid);
		dump_stack();
	}
	struct page *p = __alloc_pages(gfp_mask, order, nid, nullptr);

	if (!p)
		return nullptr;
	return make_alloc_exact((unsigned long)__page_address(p), order, size);
}

extern "C" void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);

	for (; addr < end; addr += PAGE_SIZE)
		free_pages(addr, 0);
}

// ---- Bulk allocation ----

extern "C" unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
					    struct list_head *page_list, struct page **page_array)
{
	struct page *page;
	struct zone *zone;
	struct zoneref *z;
	struct per_cpu_pages *pcp;
	struct list_head *pcp_list;
	struct alloc_context ac = {};
	gfp_t alloc_gfp;
	unsigned int alloc_flags = ALLOC_WMARK_LOW;
	int nr_populated = 0, nr_account = 0;

	if (preferred_nid < 0)
		preferred_nid = local_node_id();
	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (unlikely(nr_pages <= 0))
		goto out;
	if (unlikely(page_array && nr_pages - nr_populated == 0))
		goto out;
	// Memory-cgroup accounting (__GFP_ACCOUNT) takes the single-page path
	// once memory cgroups exist; it is off.
	if (nr_pages - nr_populated == 1)
		goto failed;

	gfp &= gfp_allowed_mask;
	if (!prepare_alloc_pages(gfp, 0, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		goto out;
	gfp = alloc_gfp;

	for_each_zone_zonelist_nodemask(zone, z, ac.zonelist, ac.highest_zoneidx, ac.nodemask)
	{
		if (num_online_nodes() > 1 && zone != ac.preferred_zoneref->zone &&
		    zone_to_nid(zone) != zone_to_nid(ac.preferred_zoneref->zone))
			goto failed;
		unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOC_WMARK_MASK)) +
				     (unsigned long)nr_pages;
		if (zone_watermark_fast(zone, 0, mark, zonelist_zone_idx(ac.preferred_zoneref), alloc_flags, gfp))
			break;
	}
	if (unlikely(!zone))
		goto failed;

	preempt_disable();
	pcp = this_pcp(zone);
	if (!spin_trylock(&pcp->lock)) {
		preempt_enable();
		goto failed;
	}
	pcp_list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
	while (nr_populated < nr_pages) {
		if (page_array && page_array[nr_populated]) {
			nr_populated++;
			continue;
		}
		page = __rmqueue_pcplist(zone, 0, ac.migratetype, alloc_flags, pcp, pcp_list);
		if (unlikely(!page)) {
			if (!nr_account) {
				spin_unlock(&pcp->lock);
				preempt_enable();
				goto failed;
			}
			break;
		}
		nr_account++;
		prep_new_page(page, 0, gfp, 0);
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	spin_unlock(&pcp->lock);
	__count_vm_events((enum vm_event_item)(PGALLOC_DMA + zone_idx(zone)), nr_account);
	zone_statistics(ac.preferred_zoneref->zone, zone, nr_account);
	preempt_enable();
out:
	return (unsigned long)nr_populated;

failed:
	page = __alloc_pages(gfp, 0, preferred_nid, nodemask);
	if (page) {
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	goto out;
}

// ---- Fragment allocation ----

#define PAGE_FRAG_CACHE_MAX_SIZE 32768
#define PAGE_FRAG_CACHE_MAX_ORDER 3

static struct page *__page_frag_cache_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = gfp_mask;
	struct page *page;

	gfp_mask |= __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page = __alloc_pages(gfp_mask, PAGE_FRAG_CACHE_MAX_ORDER, local_node_id(), nullptr);
	nc->size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (unlikely(!page))
		page = __alloc_pages(gfp, 0, local_node_id(), nullptr);
	nc->va = page ? __page_address(page) : nullptr;
	return page;
}

extern "C" void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	if (page_ref_sub_and_test(page, (int)count))
		free_the_page(page, compound_order(page));
}

extern "C" void *page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask,
				       unsigned int align_mask)
{
	unsigned int size = PAGE_SIZE;
	struct page *page;
	int offset;

	if (unlikely(!nc->va)) {
refill:
		page = __page_frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		size = nc->size;
		// Taken in one addition, never set: speculative reference
		// takers may hold the count concurrently.
		page_ref_add(page, PAGE_FRAG_CACHE_MAX_SIZE);
		nc->pfmemalloc = page_is_pfmemalloc(page);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		nc->offset = (u16)size;
	}

	offset = (int)nc->offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		page = __virt_to_page(nc->va);
		if (!page_ref_sub_and_test(page, (int)nc->pagecnt_bias))
			goto refill;
		if (unlikely(nc->pfmemalloc)) {
			free_the_page(page, compound_order(page));
			goto refill;
		}
		size = nc->size;
		set_page_count(page, PAGE_FRAG_CACHE_MAX_SIZE + 1);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		offset = (int)size - (int)fragsz;
		if (unlikely(offset < 0)) {
			// The fragment is larger than the block: fail but keep
			// the block.
			nc->offset = (u16)size;
			return nullptr;
		}
	}
	nc->pagecnt_bias--;
	offset &= (int)align_mask;
	nc->offset = (u16)offset;
	return (char *)nc->va + offset;
}

extern "C" void page_frag_free(void *addr)
{
	struct page *page = compound_head(__virt_to_page(addr));

	if (unlikely(put_page_testzero(page)))
		free_the_page(page, compound_order(page));
}
