// The buddy allocator and per-CPU lists on a fake memory map of 128 MiB:
// random allocation and free of every order and migrate type with the
// free-list invariants checked after every step, zone placement, compound
// pages, the exact, bulk and fragment allocators, exhaustion, bad-page
// reports and the free-page accounting.
#include <gtest/gtest.h>
#include <cstdio>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <chrono>
#include <atomic>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include "machine.h"

#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/string.h>
#include <orvek/vmstat.h>

#include "../../../mm/internal.h"

namespace {

constexpr unsigned long kEnd = 0x8000; // 128 MiB

class Machine : public ::testing::Environment {
public:
	void SetUp() override
	{
		host::set_cpu(0);
		fake::boot({{1, 0x9f, 0}, {0x100, kEnd - 0x40, 0}}, 0x1000, 0x100000, 0x100000, true);
		fake::start_allocator();
	}
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Machine);

struct zone *zone_of(int type)
{
	return &NODE_DATA(0)->node_zones[type];
}

void drain_and_fold()
{
	// Drain every CPU first: the drains count on this CPU.
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct zone *z;
		for_each_populated_zone(z) drain_pages_zone(cpu, z);
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		cpu_vm_stats_fold((int)cpu);
}

// Walks every free list and per-CPU list: every listed page heads a block
// of its list's order, blocks never overlap each other or an allocated
// block, and nr_free matches. Returns the free pages per zone.
std::map<struct zone *, unsigned long> check_free_lists(const std::set<unsigned long> &allocated)
{
	std::map<struct zone *, unsigned long> free_pages;
	std::vector<unsigned char> seen(kEnd);
	struct zone *z;

	for_each_populated_zone(z) {
		unsigned long total = 0;
		for (unsigned int order = 0; order <= MAX_ORDER; order++) {
			unsigned long blocks = 0;
			for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
				struct page *page;
				list_for_each_entry(page, &z->free_area[order].free_list[mt], buddy_list)
				{
					unsigned long pfn = page_to_pfn(page);
					EXPECT_TRUE(PageBuddy(page)) << pfn;
					EXPECT_EQ(buddy_order(page), order) << pfn;
					EXPECT_EQ(pfn & ((1UL << order) - 1), 0u) << pfn;
					EXPECT_TRUE(zone_spans_pfn(z, pfn));
					for (unsigned long i = 0; i < (1UL << order); i++) {
						EXPECT_FALSE(seen[pfn + i]) << "pfn " << pfn + i << " listed twice";
						seen[pfn + i] = 1;
						EXPECT_FALSE(allocated.count(pfn + i)) << "allocated pfn " << pfn + i << " free";
					}
					blocks++;
				}
			}
			EXPECT_EQ(blocks, z->free_area[order].nr_free) << z->name << " order " << order;
			total += blocks << order;
		}
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			struct per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, cpu);
			int count = 0;
			for (unsigned int pindex = 0; pindex < NR_PCP_LISTS; pindex++) {
				struct page *page;
				unsigned int order = pindex_to_order(pindex);
				list_for_each_entry(page, &pcp->lists[pindex], pcp_list)
				{
					unsigned long pfn = page_to_pfn(page);
					EXPECT_FALSE(PageBuddy(page));
					for (unsigned long i = 0; i < (1UL << order); i++) {
						EXPECT_FALSE(seen[pfn + i]) << "pfn " << pfn + i << " listed twice";
						seen[pfn + i] = 1;
						EXPECT_FALSE(allocated.count(pfn + i)) << "allocated pfn " << pfn + i << " cached";
					}
					count += 1 << order;
				}
			}
			EXPECT_EQ(count, pcp->count);
			total += (unsigned long)count;
		}
		free_pages[z] = total;
	}
	return free_pages;
}

// The accounting check: after draining and folding, NR_FREE_PAGES equals
// the pages on the free lists, in every zone.
void expect_accounting_consistent()
{
	drain_and_fold();
	auto free_pages = check_free_lists({});
	for (auto &[z, n] : free_pages)
		EXPECT_EQ(zone_page_state(z, NR_FREE_PAGES), n) << z->name;
}

unsigned long total_free()
{
	drain_and_fold();
	unsigned long n = 0;
	struct zone *z;
	for_each_populated_zone(z) n += zone_page_state(z, NR_FREE_PAGES);
	return n;
}

TEST(Buddy, BootHandOverLeavesMaximalBlocks)
{
	expect_accounting_consistent();
	// DMA32 spans [0x1000, 0x7fc0): every whole order-10 block is free
	// as one block.
	struct zone *z = zone_of(ZONE_DMA32);
	EXPECT_EQ(z->free_area[MAX_ORDER].nr_free, (0x7c00UL - 0x1000) >> MAX_ORDER);
	EXPECT_EQ(zone_managed_pages(z), kEnd - 0x40 - 0x1000);
	EXPECT_GT(min_wmark_pages(z), 0u);
	EXPECT_LT(min_wmark_pages(z), low_wmark_pages(z));
	EXPECT_LT(low_wmark_pages(z), high_wmark_pages(z));
	EXPECT_GT(zone_of(ZONE_DMA)->lowmem_reserve[ZONE_DMA32], 0);
}

TEST(Buddy, RandomOrdersAndTypesKeepInvariantsAndMergeBack)
{
	const unsigned long before = total_free();
	const unsigned long order10_before = zone_of(ZONE_DMA32)->free_area[MAX_ORDER].nr_free;
	std::mt19937 rng(12345);
	const gfp_t kinds[] = {GFP_KERNEL, GFP_KERNEL | __GFP_MOVABLE, GFP_KERNEL | __GFP_RECLAIMABLE,
			       GFP_ATOMIC, GFP_KERNEL | __GFP_DMA, GFP_NOWAIT | __GFP_NOWARN};
	struct Block {
		struct page *page;
		unsigned int order;
	};
	std::vector<Block> live;
	std::set<unsigned long> allocated;

	for (int step = 0; step < 600; step++) {
		if (live.empty() || rng() % 3 != 0) {
			unsigned int order = rng() % 11;
			if (order > 6 && rng() % 2)
				order = rng() % 4;
			gfp_t gfp = kinds[rng() % std::size(kinds)] | __GFP_NOWARN;
			struct page *page = alloc_pages(gfp, order);
			if (!page)
				continue;
			unsigned long pfn = page_to_pfn(page);
			ASSERT_EQ(page_ref_count(page), 1);
			ASSERT_EQ(pfn & ((1UL << order) - 1), 0u);
			if (gfp & __GFP_DMA) {
				ASSERT_LT(pfn + (1UL << order), 0x1000u + 1);
			}
			for (unsigned long i = 0; i < (1UL << order); i++)
				ASSERT_TRUE(allocated.insert(pfn + i).second) << "pfn " << pfn + i << " handed out twice";
			live.push_back({page, order});
		} else {
			size_t i = rng() % live.size();
			unsigned long pfn = page_to_pfn(live[i].page);
			for (unsigned long k = 0; k < (1UL << live[i].order); k++)
				allocated.erase(pfn + k);
			__free_pages(live[i].page, live[i].order);
			live[i] = live.back();
			live.pop_back();
		}
		check_free_lists(allocated);
		if (HasFailure())
			return;
	}
	for (auto &b : live)
		__free_pages(b.page, b.order);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
	EXPECT_EQ(zone_of(ZONE_DMA32)->free_area[MAX_ORDER].nr_free, order10_before);
}

TEST(Buddy, ZonePlacement)
{
	struct Case {
		gfp_t gfp;
		unsigned long below;
		int zone;
	} cases[] = {{GFP_KERNEL | __GFP_DMA, 0x1000, ZONE_DMA},
		     {GFP_KERNEL | __GFP_DMA32, 0x100000, ZONE_DMA32},
		     {GFP_KERNEL, 0x100000, ZONE_DMA32}};
	for (const auto &c : cases) {
		struct page *p = alloc_pages(c.gfp, 2);
		ASSERT_NE(p, nullptr);
		EXPECT_LT(page_to_pfn(p) + 4, c.below + 1);
		EXPECT_EQ(page_zonenum(p), c.zone);
		__free_pages(p, 2);
	}
}

TEST(Buddy, ZeroedCompoundSplitAndExact)
{
	const unsigned long before = total_free();
	struct page *p = alloc_pages(GFP_KERNEL, 3);
	ASSERT_NE(p, nullptr);
	memset(page_address(p), 0xaa, 8 * PAGE_SIZE);
	__free_pages(p, 3);
	p = alloc_pages(GFP_KERNEL | __GFP_ZERO, 3);
	ASSERT_NE(p, nullptr);
	const unsigned char *bytes = (const unsigned char *)page_address(p);
	EXPECT_TRUE(std::all_of(bytes, bytes + 8 * PAGE_SIZE, [](unsigned char c) { return c == 0; }));
	__free_pages(p, 3);

	p = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(PageHead(p));
	EXPECT_EQ(compound_order(p), 2u);
	EXPECT_EQ(p[1].compound_nr, 4u);
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(compound_head(p + i), p);
	__free_pages(p, 2);

	p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	split_page(p, 2);
	for (int i = 0; i < 4; i++)
		__free_pages(p + i, 0);

	void *v = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL);
	ASSERT_NE(v, nullptr);
	struct page *vp = virt_to_page(v);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(page_ref_count(vp + i), 1);
	EXPECT_TRUE(is_free_buddy_page(vp + 5) || page_ref_count(vp + 5) == 0);
	free_pages_exact(v, 5 * PAGE_SIZE);

	// A non-compound block with an extra reference on its head: the
	// other references' owner keeps page 0, the rest goes back.
	p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	page_ref_inc(p);
	__free_pages(p, 2);
	EXPECT_EQ(page_ref_count(p), 1);
	__free_pages(p, 0);
	EXPECT_EQ(total_free(), before);
}

TEST(Buddy, BulkAndFragmentAllocators)
{
	const unsigned long before = total_free();
	struct page *array[8] = {};
	struct page *preset = alloc_pages(GFP_KERNEL, 0);

	array[0] = preset;
	EXPECT_EQ(__alloc_pages_bulk_array(GFP_KERNEL, 8, array), 8u);
	std::set<struct page *> distinct(array, array + 8);
	EXPECT_EQ(distinct.size(), 8u);
	EXPECT_EQ(array[0], preset);
	EXPECT_EQ(__alloc_pages_bulk_array(GFP_KERNEL, 8, array), 8u);
	for (auto *pg : array)
		__free_pages(pg, 0);
	EXPECT_EQ(total_free(), before);

	LIST_HEAD(list);
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, -1, nullptr, 16, &list, nullptr), 16u);
	EXPECT_EQ(list_count_nodes(&list), 16u);
	struct page *pg;
	list_for_each_entry(pg, &list, lru) EXPECT_TRUE(put_page_testzero(pg));
	free_unref_page_list(&list);
	EXPECT_EQ(total_free(), before);

	struct page_frag_cache nc = {};
	std::vector<void *> frags;
	for (int i = 0; i < 16; i++) {
		void *f = page_frag_alloc(&nc, 2048, GFP_KERNEL);
		ASSERT_NE(f, nullptr);
		if (i) {
			EXPECT_EQ((char *)frags.back() - (char *)f, 2048);
		}
		frags.push_back(f);
	}
	EXPECT_EQ((unsigned long)frags[0] & (PAGE_SIZE * 8 - 1), 30720u);
	for (void *f : frags)
		page_frag_free(f);
	// All fragments are back: the same block is reused from the top.
	void *again = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	EXPECT_EQ(again, frags[0]);
	page_frag_free(again);
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	EXPECT_EQ(total_free(), before);
}

TEST(Buddy, ExhaustionWithNowaitThenFreeAll)
{
	const unsigned long before = total_free();
	std::vector<struct page *> pages;
	for (;;) {
		struct page *p = alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (!p)
			break;
		pages.push_back(p);
	}
	// The min watermark and the lowmem reserve stay untouched.
	EXPECT_GT(pages.size(), before / 2);
	EXPECT_LT(pages.size(), before);
	host::printk_clear();
	EXPECT_EQ(alloc_pages(GFP_NOWAIT, 0), nullptr);
	EXPECT_NE(host::printk_log().find("page allocation failure: order:0"), std::string::npos);
	host::printk_clear();
	EXPECT_EQ(alloc_pages(GFP_NOWAIT, 0), nullptr);
	EXPECT_EQ(host::printk_log().find("page allocation failure"), std::string::npos) << "rate limit";
	for (auto *p : pages)
		__free_pages(p, 0);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER + 1), nullptr);
}

TEST(Buddy, BadPageIsReportedAndKeptOut)
{
	const unsigned long before = total_free();
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	host::printk_clear();
	p->mapping = (struct address_space *)0x1000;
	__free_pages(p, 0);
	drain_and_fold();
	std::string log = host::printk_log();
	EXPECT_NE(log.find("BUG: Bad page state in process"), std::string::npos) << log;
	EXPECT_NE(log.find("page dumped because: non-NULL mapping"), std::string::npos) << log;
	EXPECT_EQ(total_free(), before - 1);
	check_free_lists({page_to_pfn(p)});

	// A mapcount and a mapping: the later reason wins.
	struct page *q = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(q, nullptr);
	host::printk_clear();
	atomic_set(&q->_mapcount, 0);
	q->mapping = (struct address_space *)0x1000;
	set_page_count(q, 0);
	__free_pages_ok(q, 0, FPI_NONE);
	EXPECT_NE(host::printk_log().find("page dumped because: non-NULL mapping"), std::string::npos);
	EXPECT_EQ(atomic_read(&q->_mapcount), -1);

	// Rate limit: a burst of at most 60 reports, then silence until 60 s
	// after the first; then the suppressed count is printed once.
	auto count = [](const std::string &text) {
		size_t n = 0;
		for (size_t pos = 0; (pos = text.find("BUG: Bad page state in process", pos)) != std::string::npos; pos++)
			n++;
		return n;
	};
	host::printk_clear();
	for (int i = 0; i < 70; i++)
		bad_page(p, "test");
	size_t shown = count(host::printk_log());
	EXPECT_LE(shown, 60u);
	EXPECT_GE(shown, 10u);
	host::printk_clear();
	bad_page(p, "test");
	EXPECT_EQ(count(host::printk_log()), 0u);
	jiffies = jiffies + 61 * HZ;
	host::printk_clear();
	bad_page(p, "test");
	log = host::printk_log();
	EXPECT_EQ(count(log), 1u);
	EXPECT_NE(log.find("BUG: Bad page state: " + std::to_string(70 - shown + 1) + " messages suppressed\n"),
		  std::string::npos)
		<< log;
}

TEST(Buddy, ConcurrentAllocationsWithPatterns)
{
	const unsigned long before = total_free();
	std::atomic<int> corrupt{0};
	auto worker = [&](unsigned int cpu) {
		host::set_cpu(cpu);
		std::mt19937 rng(cpu);
		std::vector<std::pair<struct page *, unsigned int>> live;
		for (int step = 0; step < 3000; step++) {
			if (live.size() < 24 && rng() % 2) {
				unsigned int order = rng() % 4 == 0 ? rng() % 6 : 0;
				gfp_t gfp = (rng() % 2 ? GFP_KERNEL : GFP_KERNEL | __GFP_MOVABLE) | __GFP_NOWARN;
				struct page *p = alloc_pages(gfp, order);
				if (!p)
					continue;
				memset(page_address(p), (int)cpu, PAGE_SIZE << order);
				live.push_back({p, order});
			} else if (!live.empty()) {
				auto [p, order] = live.back();
				live.pop_back();
				const unsigned char *b = (const unsigned char *)page_address(p);
				if (!std::all_of(b, b + (PAGE_SIZE << order), [cpu](unsigned char c) { return c == cpu; }))
					corrupt++;
				__free_pages(p, order);
			}
		}
		for (auto [p, order] : live)
			__free_pages(p, order);
	};
	std::vector<std::thread> threads;
	for (unsigned int cpu = 1; cpu < nr_cpu_ids; cpu++)
		threads.emplace_back(worker, cpu);
	for (auto &t : threads)
		t.join();
	host::set_cpu(0);
	EXPECT_EQ(corrupt.load(), 0);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

TEST(Buddy, ReportsAndTextFiles)
{
	host::printk_clear();
	mem_init_print_info();
	EXPECT_NE(host::printk_log().find("Memory: "), std::string::npos);
	EXPECT_NE(host::printk_log().find("K available ("), std::string::npos);
	char buf[1024];
	size_t n = vmstat_show_buddyinfo(buf, sizeof(buf));
	std::string text(buf, n);
	EXPECT_EQ(text.rfind("Node 0, zone      DMA ", 0), 0u) << text;
	EXPECT_NE(text.find("Node 0, zone    DMA32 "), std::string::npos);
}

} // namespace

namespace {

size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos++)
		n++;
	return n;
}

TEST(Hardening, PoisonCheckReportsFlipsAndCorruptionWithinItsRateLimit)
{
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	unsigned char *mem = (unsigned char *)page_address(p);
	struct Case {
		unsigned char value;
		const char *report;
	} cases[] = {{0xab, "pagealloc: single bit error\n"}, {0x00, "pagealloc: memory corruption\n"}};
	jiffies = jiffies + 10 * HZ;
	for (const auto &c : cases) {
		__kernel_poison_pages(p, 1);
		host::printk_clear();
		__kernel_unpoison_pages(p, 1);
		EXPECT_EQ(host::printk_log(), "");
		mem[100] = c.value;
		__kernel_unpoison_pages(p, 1);
		EXPECT_NE(host::printk_log().find(c.report), std::string::npos) << host::printk_log();
		EXPECT_NE(host::printk_log().find("page dumped because: pagealloc: corrupted page details"),
			  std::string::npos);
	}
	// Two reports so far in this window: 8 more, then silence.
	host::printk_clear();
	for (int i = 0; i < 12; i++)
		__kernel_unpoison_pages(p, 1);
	EXPECT_EQ(count_of(host::printk_log(), "pagealloc: memory corruption"), 8u);
	__free_pages(p, 0);
}

} // namespace

namespace {

// A free order-10 block to work in.
unsigned long free_order10_pfn()
{
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_MOVABLE, MAX_ORDER);
	EXPECT_NE(p, nullptr);
	unsigned long pfn = page_to_pfn(p);
	__free_pages(p, MAX_ORDER);
	drain_and_fold();
	return pfn;
}

TEST(Isolation, ContigRangeFromFreeMemoryAndBack)
{
	const unsigned long before = total_free();
	const unsigned long blocks10 = zone_of(ZONE_DMA32)->free_area[MAX_ORDER].nr_free;
	unsigned long pfn = free_order10_pfn();

	ASSERT_EQ(alloc_contig_range(pfn + 100, pfn + 700, MIGRATE_MOVABLE, GFP_KERNEL), 0);
	for (unsigned long i = 100; i < 700; i++)
		ASSERT_EQ(page_ref_count(pfn_to_page(pfn + i)), 1) << i;
	EXPECT_EQ(total_free(), before - 600);
	EXPECT_TRUE(is_free_buddy_page(pfn_to_page(pfn + 99)));
	EXPECT_TRUE(is_free_buddy_page(pfn_to_page(pfn + 700)));
	for (unsigned long b = pfn; b < pfn + 1024; b += pageblock_nr_pages)
		EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(b)), MIGRATE_MOVABLE);
	expect_accounting_consistent();

	free_contig_range(pfn + 100, 600);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
	EXPECT_EQ(zone_of(ZONE_DMA32)->free_area[MAX_ORDER].nr_free, blocks10);
}

TEST(Isolation, BusyRangesFailAndLeaveNothingIsolated)
{
	const unsigned long before = total_free();
	unsigned long pfn = free_order10_pfn();
	struct zone *z = zone_of(ZONE_DMA32);

	// Already isolated: a second isolation of the same pageblock fails.
	ASSERT_EQ(start_isolate_page_range(pfn, pfn + 512, MIGRATE_MOVABLE, 0, GFP_KERNEL), 0);
	EXPECT_EQ(z->nr_isolate_pageblock, 1u);
	EXPECT_EQ(test_pages_isolated(pfn, pfn + 512, 0), 0);
	EXPECT_EQ(start_isolate_page_range(pfn, pfn + 512, MIGRATE_MOVABLE, 0, GFP_KERNEL), -EBUSY);
	undo_isolate_page_range(pfn, pfn + 512, MIGRATE_MOVABLE);
	EXPECT_EQ(z->nr_isolate_pageblock, 0u);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);

	// A page in use inside the range cannot be moved away yet.
	struct page *used = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(used, nullptr);
	unsigned long u = page_to_pfn(used);
	EXPECT_EQ(alloc_contig_range(u & ~511UL, (u & ~511UL) + 512, MIGRATE_MOVABLE, GFP_KERNEL), -EBUSY);
	EXPECT_EQ(z->nr_isolate_pageblock, 0u);
	EXPECT_NE(get_pageblock_migratetype(used), MIGRATE_ISOLATE);
	__free_pages(used, 0);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

} // namespace

namespace {

TEST(StatFiles, VmstatAndZoneinfoTexts)
{
	drain_and_fold();
	static char buf[1 << 16];
	std::string vm(buf, vmstat_show_vmstat(buf, sizeof(buf)));
	EXPECT_EQ(vm.rfind("nr_free_pages " + std::to_string(global_zone_page_state(NR_FREE_PAGES)) + "\n", 0), 0u);
	EXPECT_NE(vm.find("\nnuma_hit "), std::string::npos);
	EXPECT_NE(vm.find("\nnr_dirty_threshold 0\nnr_dirty_background_threshold 0\npgpgin "), std::string::npos);
	EXPECT_NE(vm.find("\ndirect_map_level3_splits 0\nnr_unstable 0\n"), std::string::npos);
	EXPECT_EQ(vm.size() - vm.rfind("nr_unstable 0\n"), sizeof("nr_unstable 0\n") - 1);
	size_t lines = std::count(vm.begin(), vm.end(), '\n');
	EXPECT_EQ(lines, 175u);

	std::string zi(buf, vmstat_show_zoneinfo(buf, sizeof(buf)));
	EXPECT_EQ(zi.rfind("Node 0, zone      DMA\n  per-node stats\n      nr_inactive_anon 0", 0), 0u) << zi.substr(0, 200);
	EXPECT_NE(zi.find("Node 0, zone    DMA32\n  pages free     "), std::string::npos);
	// An unpopulated zone: header, page counts and protection only.
	EXPECT_NE(zi.find("Node 0, zone   Normal\n  pages free     0\n"), std::string::npos);
	size_t normal = zi.find("Node 0, zone   Normal");
	EXPECT_NE(zi.find("        protection: (0, 0, 0, 0, 0)\nNode 0, zone  Movable", normal), std::string::npos);
	EXPECT_NE(zi.find("\n  pagesets\n    cpu: 0\n              count: "), std::string::npos);
}

TEST(StatFiles, PagetypeinfoAndFragmentationTexts)
{
	drain_and_fold();
	static char buf[1 << 15];
	std::string pt(buf, vmstat_show_pagetypeinfo(buf, sizeof(buf)));
	EXPECT_EQ(pt.rfind("Page block order: 9\nPages per block:  512\n\nFree pages count per migrate type at order  "
			   "     0      1 ",
			   0),
		  0u)
		<< pt.substr(0, 200);
	EXPECT_NE(pt.find("Node    0, zone    DMA32, type      Movable "), std::string::npos);
	EXPECT_NE(pt.find("\nNumber of blocks type     Unmovable      Movable  Reclaimable   HighAtomic          CMA      Isolate \n"),
		  std::string::npos)
		<< pt;
	// DMA32 spans [0x1000, 0x7fc0): 60 pageblocks, partial last one included.
	size_t blocks = pt.find("Node 0, zone    DMA32 ");
	ASSERT_NE(blocks, std::string::npos);
	const char *pos = pt.c_str() + blocks + 22;
	unsigned long total = 0;
	for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
		char *endp;
		total += strtoul(pos, &endp, 10);
		ASSERT_NE(endp, pos);
		pos = endp;
	}
	EXPECT_EQ(total, (0x8000UL - 0x1000) / 512);

	std::string ex(buf, vmstat_show_extfrag_index(buf, sizeof(buf)));
	// Free order-10 blocks exist, so no order would fail: -1.000 everywhere.
	EXPECT_NE(ex.find("Node 0, zone    DMA32 -1.000 -1.000 "), std::string::npos) << ex;
	std::string un(buf, vmstat_show_unusable_index(buf, sizeof(buf)));
	EXPECT_NE(un.find("Node 0, zone    DMA32 0.000 "), std::string::npos) << un;
}

TEST(StatFiles, DumpOfAPoisonedDescriptor)
{
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(p, nullptr);
	host::printk_clear();
	dump_page(p + 1, "tail");
	std::string log = host::printk_log();
	EXPECT_NE(log.find("head:"), std::string::npos);
	EXPECT_NE(log.find(" order:2 "), std::string::npos);
	EXPECT_EQ(count_of(log, "raw: "), 2u);
	EXPECT_EQ(count_of(log, "head: "), 2u) << log; // the head descriptor, in two rows
	EXPECT_NE(log.find("page dumped because: tail\n"), std::string::npos);
	__free_pages(p, 2);

	struct page poisoned;
	memset(&poisoned, 0xff, sizeof(poisoned));
	host::printk_clear();
	dump_page(&poisoned, nullptr);
	log = host::printk_log();
	EXPECT_NE(log.find("is uninitialized and poisoned"), std::string::npos);
	EXPECT_EQ(log.find("page dumped because"), std::string::npos);
	EXPECT_EQ(log.find("raw: "), std::string::npos);
}

} // namespace

namespace {

TEST(SlowPath, NofailWaitsForMemoryAndNowaitFails)
{
	const unsigned long before = total_free();
	gfp_t saved_mask = gfp_allowed_mask;
	gfp_allowed_mask = __GFP_BITS_MASK;

	// Take every free page, reserves included.
	std::vector<struct page *> pages;
	for (struct page *p; (p = alloc_pages(GFP_NOWAIT | __GFP_MEMALLOC | __GFP_NOWARN, 0));)
		pages.push_back(p);
	ASSERT_GT(pages.size(), before / 2);

	EXPECT_EQ(alloc_pages(GFP_ATOMIC | __GFP_NOWARN, 0), nullptr);
	host::printk_clear();
	EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_NOFAIL, 0), nullptr) << "cannot sleep, so it fails";

	std::atomic<bool> freed{false};
	std::thread releaser([&] {
		host::set_cpu(1);
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		freed = true;
		__free_pages(pages.back(), 0);
		drain_local_pages(nullptr);
	});
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOFAIL, 0);
	releaser.join();
	EXPECT_NE(p, nullptr);
	EXPECT_TRUE(freed.load());
	pages.back() = p;
	for (auto *q : pages)
		__free_pages(q, 0);
	gfp_allowed_mask = saved_mask;
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

} // namespace

namespace {

TEST(PerCpuLists, RefillAndFlushSizes)
{
	host::set_cpu(2);
	drain_and_fold();
	const unsigned long before = total_free();
	struct zone *z = zone_of(ZONE_DMA32);
	struct per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, 2);
	const int saved_high = pcp->high, saved_batch = pcp->batch;

	// Refilling order 3 with batch 63 takes max(63 >> 3, 2) = 7 blocks.
	pcp->batch = 63;
	pcp->high = 1000;
	struct page *p = alloc_pages(GFP_KERNEL, 3);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pcp->count, 6 * 8);
	EXPECT_EQ(pcp->free_factor, 0);

	// An order-2 free while free_factor is set flushes the whole cache.
	struct page *q = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(q, nullptr);
	pcp->free_factor = 1;
	__free_pages(q, 2);
	EXPECT_EQ(pcp->count, 0);

	// With high 0 every free flushes one page.
	pcp->high = 0;
	pcp->free_factor = 0;
	struct page *r = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(r, nullptr);
	int cached = pcp->count;
	__free_pages(r, 0);
	EXPECT_EQ(pcp->count, cached);

	__free_pages(p, 3);
	pcp->high = saved_high;
	pcp->batch = saved_batch;
	host::set_cpu(0);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

} // namespace

namespace {

TEST(HighAtomic, ReserveLimitAndRelease)
{
	drain_and_fold();
	const unsigned long before = total_free();
	struct zone *z = zone_of(ZONE_DMA32);
	ASSERT_EQ(z->nr_reserved_highatomic, 0u);
	// Limit: managed / 100 + 512, below 1024 here, so two pageblocks.
	ASSERT_GT(zone_managed_pages(z) / 100 + 512, 512u);
	ASSERT_LE(zone_managed_pages(z) / 100 + 512, 1024u);

	// Three pageblocks that hold free memory.
	unsigned long blocks[3];
	struct page *hold[3];
	for (int i = 0; i < 3; i++) {
		hold[i] = alloc_pages(GFP_KERNEL | __GFP_MOVABLE, MAX_ORDER);
		ASSERT_NE(hold[i], nullptr);
	}
	for (int i = 0; i < 3; i++) {
		blocks[i] = page_to_pfn(hold[i]);
		__free_pages(hold[i], MAX_ORDER);
	}
	drain_and_fold();
	for (int i = 0; i < 3; i++)
		reserve_highatomic_pageblock(pfn_to_page(blocks[i]), z);
	EXPECT_EQ(z->nr_reserved_highatomic, 1024u);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(blocks[0])), MIGRATE_HIGHATOMIC);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(blocks[2])), MIGRATE_MOVABLE);

	struct alloc_context ac = {};
	ac.zonelist = node_zonelist(0, GFP_KERNEL);
	ac.highest_zoneidx = ZONE_NORMAL;
	ac.migratetype = MIGRATE_MOVABLE;
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, false));
	EXPECT_EQ(z->nr_reserved_highatomic, 512u);
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, false)) << "one pageblock stays reserved";
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, true));
	EXPECT_EQ(z->nr_reserved_highatomic, 0u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(blocks[i])), MIGRATE_MOVABLE);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

} // namespace

namespace {

// A zone outside the node whose free lists hold blocks borrowed from the
// machine, so that the fallback rules see exactly the lists a case sets.
struct ListZone {
	struct zone z = {};
	ListZone(unsigned long start, unsigned long span)
	{
		for (auto &area : z.free_area)
			for (auto &l : area.free_list)
				INIT_LIST_HEAD(&l);
		z.zone_start_pfn = start;
		z.spanned_pages = span;
	}
	void add(struct page *page, unsigned int order, int mt)
	{
		page->private_ = order;
		__SetPageBuddy(page);
		list_add(&page->buddy_list, &z.free_area[order].free_list[mt]);
		z.free_area[order].nr_free++;
	}
	void remove(struct page *page, unsigned int order)
	{
		list_del(&page->buddy_list);
		__ClearPageBuddy(page);
		page->private_ = 0;
		z.free_area[order].nr_free--;
	}
};

TEST(Fallback, MovableBorrowsTheSmallestReclaimableBlock)
{
	const unsigned long before = total_free();
	struct page *small = alloc_pages(GFP_KERNEL | __GFP_RECLAIMABLE, 2);
	struct page *big = alloc_pages(GFP_KERNEL | __GFP_RECLAIMABLE, 3);
	ASSERT_TRUE(small && big);
	ListZone lz(0, kEnd);
	lz.add(small, 2, MIGRATE_RECLAIMABLE);
	lz.add(big, 3, MIGRATE_RECLAIMABLE);
	int small_block_type = get_pageblock_migratetype(small);

	// Avoiding fragmentation, an order-0 request may only borrow whole
	// pageblocks: none here.
	EXPECT_FALSE(__rmqueue_fallback(&lz.z, 0, MIGRATE_MOVABLE, ALLOC_AVOID_FRAG));
	// Otherwise the order-2 block moves alone to the movable list; its
	// pageblock keeps its type (order below 4, movable request).
	EXPECT_TRUE(__rmqueue_fallback(&lz.z, 0, MIGRATE_MOVABLE, 0));
	EXPECT_EQ(list_first_entry_or_null(&lz.z.free_area[2].free_list[MIGRATE_MOVABLE], struct page, buddy_list),
		  small);
	EXPECT_TRUE(list_empty(&lz.z.free_area[2].free_list[MIGRATE_RECLAIMABLE]));
	EXPECT_FALSE(list_empty(&lz.z.free_area[3].free_list[MIGRATE_RECLAIMABLE]));
	EXPECT_EQ(get_pageblock_migratetype(small), small_block_type);

	lz.remove(small, 2);
	lz.remove(big, 3);
	__free_pages(small, 2);
	__free_pages(big, 3);
	expect_accounting_consistent();
	EXPECT_EQ(total_free(), before);
}

} // namespace
