// The page allocator in the running kernel: random allocations of every
// order and kind with pattern checks, on one CPU and on all at once, zone
// placement, zeroed and compound pages, splitting, the exact, bulk and
// fragment allocators, exhaustion, bad-page reports, free page reporting
// and the free-page accounting.
#include <arch/pgtable_types.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/vmstat.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/page_reporting.h>
#include <orvek/panic.h>
#include <orvek/scatterlist.h>
#include <orvek/cpumask.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/vmstat.h>

#include "../../mm/internal.h"
#include "mm_drain.h"
#include "mm_each_cpu.h"

namespace {

// Free pages per NR_FREE_PAGES, after checking that each zone's counter
// equals the pages on its free lists.
unsigned long check_accounting(struct ktest *t)
{
	struct zone *z;
	unsigned long total = 0;

	drain_and_fold();
	for_each_populated_zone(z) {
		unsigned long listed = 0, flags;

		spin_lock_irqsave(&z->lock, flags);
		for (unsigned int order = 0; order <= MAX_ORDER; order++) {
			unsigned long blocks = 0;
			for (int mt = 0; mt < MIGRATE_TYPES; mt++)
				blocks += list_count_nodes(&z->free_area[order].free_list[mt]);
			KT_EXPECT_EQ(blocks, z->free_area[order].nr_free);
			listed += blocks << order;
		}
		spin_unlock_irqrestore(&z->lock, flags);
		KT_EXPECT_EQ(zone_page_state(z, NR_FREE_PAGES), listed);
		total += listed;
	}
	return total;
}

// Other kernel threads keep running while a test does: a worker pool may
// start a thread (its stack) or a cache grow by a slab. Free pages plus the
// pages of kernel stacks and slabs stay constant across such activity, and
// a page the test lost still shows. A count is taken once two readings
// 10 ms apart agree; a count expected to equal an earlier one gets up to a
// second to return to it (deferred frees).
static unsigned long free_and_held(struct ktest *t)
{
	unsigned long held = global_node_page_state(NR_KERNEL_STACK_KB) / (PAGE_SIZE / 1024) +
			     (global_node_page_state(NR_SLAB_UNRECLAIMABLE_B) +
			      global_node_page_state(NR_SLAB_RECLAIMABLE_B)) / PAGE_SIZE;
	return check_accounting(t) + held;
}

static unsigned long settled_accounting(struct ktest *t)
{
	unsigned long a = free_and_held(t), b;
	for (int i = 0; i < 100; i++) {
		msleep(10);
		b = free_and_held(t);
		if (b == a)
			break;
		a = b;
	}
	return a;
}

// Page-table pages of new vmalloc areas and per-CPU chunks that other
// threads populate meanwhile have no counter; a few of them are allowed.
// A page the allocator lost per free would show thousands times over.
static constexpr unsigned long UNCOUNTED_SLACK = 32;

static unsigned long accounting_back_to(struct ktest *t, unsigned long want)
{
	unsigned long now = free_and_held(t);
	for (int i = 0; i < 100 && now != want; i++) {
		msleep(10);
		now = free_and_held(t);
	}
	if (now != want && now < want && want - now <= UNCOUNTED_SLACK)
		return want;
	return now;
}

void fill(struct page *page, unsigned int order, unsigned char v)
{
	memset(page_address(page), v, PAGE_SIZE << order);
}

bool filled_with(struct page *page, unsigned int order, unsigned char v)
{
	const unsigned char *p = (const unsigned char *)page_address(page);
	for (unsigned long i = 0; i < (PAGE_SIZE << order); i++)
		if (p[i] != v)
			return false;
	return true;
}

// A fixed-seed xorshift sequence, so that runs repeat.
u32 next_random(u64 *state)
{
	*state ^= *state << 13;
	*state ^= *state >> 7;
	*state ^= *state << 17;
	return (u32)(*state >> 16);
}

struct block {
	struct page *page;
	unsigned int order;
	unsigned char pattern;
};

} // namespace

KTEST(page_alloc, accounting_holds_at_boot)
{
	KT_EXPECT(check_accounting(t) > 0);
}

// Random allocations and frees of every order and kind, each block filled
// with its own pattern and checked before it is freed: a block handed out
// twice, or written by someone else meanwhile, shows as a wrong pattern.
// Returns the number of such faults (also wrong reference counts and
// misaligned blocks).
static unsigned int random_orders_and_kinds(u64 seed, int steps, struct block *live, int max_live)
{
	static const gfp_t kinds[] = {GFP_KERNEL, GFP_KERNEL | __GFP_MOVABLE, GFP_KERNEL | __GFP_RECLAIMABLE,
				      GFP_ATOMIC, GFP_KERNEL | __GFP_DMA, GFP_KERNEL | __GFP_DMA32, GFP_NOWAIT};
	unsigned int faults = 0;
	u64 rnd = seed;
	int nr = 0;

	for (int step = 0; step < steps; step++) {
		u32 r = next_random(&rnd);
		if (nr < max_live && (nr == 0 || (r & 1))) {
			unsigned int order = (r >> 1) % 11;
			if (order > 4 && ((r >> 5) & 3))
				order = (r >> 8) % 4;
			gfp_t gfp = kinds[(r >> 12) % (sizeof(kinds) / sizeof(kinds[0]))] | __GFP_NOWARN;
			struct page *page = alloc_pages(gfp, order);
			if (!page)
				continue;
			if (page_ref_count(page) != 1 || (page_to_pfn(page) & ((1UL << order) - 1)))
				faults++;
			unsigned char v = (unsigned char)(r >> 24) | 1;
			fill(page, order, v);
			live[nr++] = {page, order, v};
		} else {
			int i = (int)((r >> 1) % (u32)nr);
			if (!filled_with(live[i].page, live[i].order, live[i].pattern))
				faults++;
			__free_pages(live[i].page, live[i].order);
			live[i] = live[--nr];
		}
	}
	while (nr > 0) {
		nr--;
		if (!filled_with(live[nr].page, live[nr].order, live[nr].pattern))
			faults++;
		__free_pages(live[nr].page, live[nr].order);
	}
	return faults;
}

KTEST(page_alloc, random_orders_and_kinds_with_patterns)
{
	static struct block live[64];

	unsigned long before = settled_accounting(t);
	KT_EXPECT_EQ(random_orders_and_kinds(42, 4000, live, 64), 0);
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
}

// The same on every CPU at once: the CPUs' own page lists, the zone lists
// they refill from and drain to, and blocks freed while other CPUs split
// and merge their neighbours.
static void random_orders_and_kinds_on(unsigned int cpu, void *arg)
{
	struct block live[24];
	unsigned int faults = random_orders_and_kinds(0x9e3779b97f4a7c15ULL * (cpu + 1), 1500, live, 24);

	atomic_add((int)faults, (atomic_t *)arg);
}

KTEST(page_alloc, random_orders_and_kinds_on_every_cpu)
{
	atomic_t faults = ATOMIC_INIT(0);

	unsigned long before = settled_accounting(t);
	KT_EXPECT_EQ(run_on_each_cpu(t, random_orders_and_kinds_on, &faults), num_online_cpus());
	KT_EXPECT_EQ(atomic_read(&faults), 0);
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
}

KTEST(page_alloc, zone_placement)
{
	struct page *dma = alloc_pages(GFP_KERNEL | __GFP_DMA, 1);
	struct page *dma32 = alloc_pages(GFP_KERNEL | __GFP_DMA32, 3);

	KT_EXPECT(dma && page_to_pfn(dma) + 2 <= (16UL << 20) >> PAGE_SHIFT);
	KT_EXPECT(dma32 && page_to_pfn(dma32) + 8 <= (4UL << 30) >> PAGE_SHIFT);
	if (dma)
		__free_pages(dma, 1);
	if (dma32)
		__free_pages(dma32, 3);
}

KTEST(page_alloc, zeroed_compound_split_exact)
{
	unsigned long before = settled_accounting(t);
	struct page *p = alloc_pages(GFP_KERNEL, 2);
	KT_EXPECT(p != nullptr);
	if (p) {
		fill(p, 2, 0x5a);
		__free_pages(p, 2);
	}
	p = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
	KT_EXPECT(p && filled_with(p, 2, 0));
	if (p)
		__free_pages(p, 2);

	p = alloc_pages(GFP_KERNEL | __GFP_COMP, 4);
	KT_EXPECT(p != nullptr);
	if (p) {
		KT_EXPECT(PageHead(p));
		KT_EXPECT_EQ(compound_order(p), 4);
		KT_EXPECT(compound_head(p + 15) == p);
		__free_pages(p, 4);
	}

	p = alloc_pages(GFP_KERNEL, 3);
	KT_EXPECT(p != nullptr);
	if (p) {
		split_page(p, 3);
		for (int i = 7; i >= 0; i--)
			__free_pages(p + i, 0);
	}

	void *v = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL);
	KT_EXPECT(v != nullptr);
	if (v) {
		memset(v, 0x33, 5 * PAGE_SIZE);
		free_pages_exact(v, 5 * PAGE_SIZE);
	}
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
}

KTEST(page_alloc, bulk_and_fragments)
{
	unsigned long before = settled_accounting(t);
	struct page *array[16] = {};

	KT_EXPECT_EQ(__alloc_pages_bulk_array(GFP_KERNEL, 16, array), 16);
	for (int i = 0; i < 16; i++) {
		for (int j = 0; j < i; j++)
			KT_EXPECT(array[i] != array[j]);
		if (array[i])
			__free_pages(array[i], 0);
	}

	struct page_frag_cache nc = {};
	void *frags[16];
	for (int i = 0; i < 16; i++) {
		frags[i] = page_frag_alloc(&nc, 2048, GFP_KERNEL);
		KT_EXPECT(frags[i] != nullptr);
	}
	for (int i = 0; i < 16; i++)
		if (frags[i])
			page_frag_free(frags[i]);
	if (nc.va)
		__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
}

KTEST(page_alloc, exhaustion_then_free_all)
{
	unsigned long before = settled_accounting(t);
	unsigned long count = 0;
	struct page *chain = nullptr;

	// The allocated pages hold the chain themselves.
	for (;;) {
		struct page *p = alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (!p)
			break;
		*(struct page **)page_address(p) = chain;
		chain = p;
		count++;
	}
	KT_EXPECT(count > before / 2);
	KT_EXPECT(count < before);
	while (chain) {
		struct page *next = *(struct page **)page_address(chain);
		__free_pages(chain, 0);
		chain = next;
	}
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
	KT_EXPECT(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER + 1) == nullptr);
}

KTEST(page_alloc, bad_page_is_reported_and_kept_out)
{
	unsigned long before = settled_accounting(t);
	struct page *p = alloc_pages(GFP_KERNEL, 0);

	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	p->mapping = (struct address_space *)0x1000;
	__free_pages(p, 0);
	KT_EXPECT_EQ(accounting_back_to(t, before - 1), before - 1);
	KT_EXPECT(test_taint(TAINT_BAD_PAGE));
	KT_EXPECT(!is_free_buddy_page(p));
}

// Far above any real frame, and away from the ranges the platform suite
// uses, so that no memory map lives here.
KTEST(page_alloc, vmemmap_base_pages)
{
	unsigned long start = vmemmap_base + (600UL << 30) + 3 * PAGE_SIZE;
	auto level_of = [](unsigned long addr) {
		unsigned int level;
		pte_t *pte = lookup_address(addr, &level);
		return pte && pte_present(*pte) ? level : (unsigned int)PG_LEVEL_NONE;
	};

	KT_EXPECT_EQ(vmemmap_populate_basepages(start, start + 2 * PAGE_SIZE, 0, nullptr), 0);
	KT_EXPECT_EQ(level_of(start), (unsigned)PG_LEVEL_4K);
	KT_EXPECT_EQ(level_of(start + PAGE_SIZE), (unsigned)PG_LEVEL_4K);
	KT_EXPECT_EQ(level_of(start + 2 * PAGE_SIZE), (unsigned)PG_LEVEL_NONE);
	unsigned long *w = (unsigned long *)(start + PAGE_SIZE + 16);
	*w = 0x55;
	// Populating again keeps the page and its contents.
	KT_EXPECT_EQ(vmemmap_populate_basepages(start + PAGE_SIZE, start + 2 * PAGE_SIZE, 0, nullptr), 0);
	KT_EXPECT_EQ(*w, 0x55UL);
}

// Free page reporting with a device of the suite's own: it checks each
// block it is handed (taken off the free lists, whole pageblocks or more)
// and accepts them all.
struct test_reporter {
	struct page_reporting_dev_info info;
	atomic_t calls;
	atomic_t faults;
};

static int test_report(struct page_reporting_dev_info *prdev, struct scatterlist *sgl, unsigned int nents)
{
	struct test_reporter *r = container_of(prdev, struct test_reporter, info);
	struct scatterlist *sg;
	unsigned int i;

	atomic_inc(&r->calls);
	if (!nents || nents > PAGE_REPORTING_CAPACITY)
		atomic_inc(&r->faults);
	for_each_sg(sgl, sg, nents, i) {
		struct page *page = sg_page(sg);
		if (PageBuddy(page) || sg->length < (PAGE_SIZE << pageblock_order) ||
		    (page_to_pfn(page) & (pageblock_nr_pages - 1)))
			atomic_inc(&r->faults);
	}
	return 0;
}

// Pages in free blocks marked reported.
static unsigned long reported_free_pages(void)
{
	unsigned long pages = 0, flags;
	struct zone *z;
	struct page *page;

	for_each_populated_zone(z) {
		spin_lock_irqsave(&z->lock, flags);
		for (unsigned int order = 0; order <= MAX_ORDER; order++)
			for (int mt = 0; mt < MIGRATE_TYPES; mt++)
				list_for_each_entry(page, &z->free_area[order].free_list[mt], buddy_list)
					if (PageReported(page))
						pages += 1UL << order;
		spin_unlock_irqrestore(&z->lock, flags);
	}
	return pages;
}

KTEST(page_alloc, free_page_reporting_with_a_test_device)
{
	static struct test_reporter r, second;

	unsigned long before = settled_accounting(t);
	r.info.report = test_report;
	second.info.report = test_report;
	KT_EXPECT_EQ(page_reporting_register(&r.info), 0);
	KT_EXPECT_EQ(page_reporting_register(&second.info), -EBUSY);
	// The first pass comes two seconds after the registration; wait until
	// it has reported and ended.
	for (int i = 0; i < 6000 && (!atomic_read(&r.calls) || atomic_read(&r.info.state) == 2); i++)
		msleep(10);
	KT_EXPECT(atomic_read(&r.calls) > 0);
	KT_EXPECT_EQ(atomic_read(&r.faults), 0);
	KT_EXPECT_EQ(atomic_read(&second.calls), 0);
	KT_EXPECT(reported_free_pages() >= pageblock_nr_pages);
	page_reporting_unregister(&r.info);

	// The mark shares its bit with a flag of used pages: allocation
	// clears it.
	struct page *blocks[8];
	for (struct page *&p : blocks) {
		p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, pageblock_order);
		KT_EXPECT(p == nullptr || !PageReported(p));
	}
	for (struct page *p : blocks)
		if (p)
			__free_pages(p, pageblock_order);
	KT_EXPECT_EQ(accounting_back_to(t, before), before);
}
