// Allocator arithmetic on synthetic zones: watermark tests, per-CPU list
// sizing, vmstat folding and thresholds, hash sizing, fragmentation
// indexes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/mm.h>
#include <orvek/percpu.h>
#include <orvek/vmstat.h>

#include "../../../mm/internal.h"

namespace {

// A zone outside any node: counters, lists and per-CPU statistics only.
struct SynthZone {
	std::unique_ptr<struct zone> z{new struct zone()};
	SynthZone()
	{
		for (auto &area : z->free_area)
			for (auto &l : area.free_list)
				INIT_LIST_HEAD(&l);
		z->per_cpu_zonestats = alloc_percpu(struct per_cpu_zonestat);
	}
	~SynthZone() { free_percpu(z->per_cpu_zonestats); }
};

struct WmarkCase {
	const char *name;
	unsigned int alloc_flags;
	long free_pages;
	bool ok;
};

TEST(Watermark, ReserveRightsAgainstMark1000)
{
	SynthZone s;
	const WmarkCase cases[] = {
		// GFP_ATOMIC: min = 1000 - 500 - 125 = 375; the test is free > min.
		{"atomic 376", WMARK_MIN | ALLOC_HIGH_PRIO | ALLOC_NONBLOCKING, 376, true},
		{"atomic 375", WMARK_MIN | ALLOC_HIGH_PRIO | ALLOC_NONBLOCKING, 375, false},
		{"high prio alone 501", WMARK_MIN | ALLOC_HIGH_PRIO, 501, true},
		{"high prio alone 500", WMARK_MIN | ALLOC_HIGH_PRIO, 500, false},
		{"nowait gets no reduction", WMARK_MIN | ALLOC_NONBLOCKING, 1000, false},
		{"nowait 1001", WMARK_MIN | ALLOC_NONBLOCKING, 1001, true},
		{"oom halves 501", WMARK_MIN | ALLOC_OOM_RESERVE, 501, true},
		{"oom halves 500", WMARK_MIN | ALLOC_OOM_RESERVE, 500, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(__zone_watermark_ok(s.z.get(), 0, 1000, 0, c.alloc_flags, c.free_pages), c.ok) << c.name;
}

TEST(Watermark, HighAtomicAndCmaPagesAreNotFreeWithoutRights)
{
	SynthZone s;
	s.z->nr_reserved_highatomic = 512;
	EXPECT_FALSE(__zone_watermark_ok(s.z.get(), 0, 1000, 0, WMARK_MIN, 1400));
	EXPECT_TRUE(__zone_watermark_ok(s.z.get(), 0, 1000, 0, WMARK_MIN | ALLOC_NONBLOCKING, 1400));
	s.z->nr_reserved_highatomic = 0;
	s.z->lowmem_reserve[1] = 300;
	EXPECT_FALSE(__zone_watermark_ok(s.z.get(), 0, 1000, 1, WMARK_MIN, 1300));
	EXPECT_TRUE(__zone_watermark_ok(s.z.get(), 0, 1000, 0, WMARK_MIN, 1300));
}

TEST(Watermark, HigherOrderNeedsAUsableBlock)
{
	SynthZone s;
	struct page block[8] = {};
	// Only a CMA block of order 3: usable only with ALLOC_USE_CMA.
	list_add(&block[0].buddy_list, &s.z->free_area[3].free_list[MIGRATE_CMA]);
	s.z->free_area[3].nr_free = 1;
	EXPECT_FALSE(__zone_watermark_ok(s.z.get(), 3, 100, 0, WMARK_MIN, 2000));
	EXPECT_TRUE(__zone_watermark_ok(s.z.get(), 3, 100, 0, WMARK_MIN | ALLOC_USE_CMA, 2000));
	EXPECT_TRUE(__zone_watermark_ok(s.z.get(), 0, 100, 0, WMARK_MIN, 2000));
	list_del(&block[0].buddy_list);
	list_add(&block[0].buddy_list, &s.z->free_area[4].free_list[MIGRATE_HIGHATOMIC]);
	s.z->free_area[3].nr_free = 0;
	s.z->free_area[4].nr_free = 1;
	EXPECT_FALSE(__zone_watermark_ok(s.z.get(), 3, 100, 0, WMARK_MIN, 2000));
	EXPECT_TRUE(__zone_watermark_ok(s.z.get(), 3, 100, 0, WMARK_MIN | ALLOC_HIGHATOMIC_OK, 2000));
}

TEST(Watermark, GfpTranslation)
{
	struct Case {
		gfp_t gfp;
		unsigned int order;
		unsigned int flags;
	} cases[] = {
		{GFP_ATOMIC, 0, WMARK_MIN | ALLOC_HIGH_PRIO | ALLOC_NONBLOCKING | ALLOC_WAKE_KSWAPD},
		{GFP_ATOMIC, 2, WMARK_MIN | ALLOC_HIGH_PRIO | ALLOC_NONBLOCKING | ALLOC_WAKE_KSWAPD | ALLOC_HIGHATOMIC_OK},
		{GFP_NOWAIT, 0, WMARK_MIN | ALLOC_CHECK_CPUSET | ALLOC_NONBLOCKING | ALLOC_WAKE_KSWAPD},
		{GFP_KERNEL, 0, WMARK_MIN | ALLOC_CHECK_CPUSET | ALLOC_WAKE_KSWAPD},
		{GFP_KERNEL | __GFP_MOVABLE, 0, WMARK_MIN | ALLOC_CHECK_CPUSET | ALLOC_WAKE_KSWAPD | ALLOC_USE_CMA},
		{GFP_NOWAIT | __GFP_NOMEMALLOC, 0, WMARK_MIN | ALLOC_CHECK_CPUSET | ALLOC_WAKE_KSWAPD},
	};
	for (const auto &c : cases)
		EXPECT_EQ(gfp_to_alloc_flags(c.gfp, c.order), c.flags) << std::hex << c.gfp << " order " << c.order;
	EXPECT_FALSE(gfp_pfmemalloc_allowed(__GFP_MEMALLOC | __GFP_NOMEMALLOC));
	EXPECT_TRUE(gfp_pfmemalloc_allowed(__GFP_MEMALLOC));
}

TEST(PcpSizing, BatchAndHigh)
{
	struct Case {
		unsigned long managed;
		int batch;
	} cases[] = {{1000, 1}, {4096, 1}, {16384, 3}, {65536, 15}, {1UL << 18, 63}, {1UL << 20, 63}, {172 * 1024, 63}};
	for (const auto &c : cases) {
		SynthZone s;
		atomic_long_set(&s.z->managed_pages, (long)c.managed);
		EXPECT_EQ(zone_batchsize(s.z.get()), c.batch) << c.managed;
	}
	SynthZone s;
	atomic_long_set(&s.z->managed_pages, 1000);
	s.z->_watermark[WMARK_LOW] = 2;
	EXPECT_GE(zone_highsize(s.z.get(), 1, 0, 1), 4);
	atomic_long_set(&s.z->managed_pages, 1 << 20);
	s.z->_watermark[WMARK_LOW] = 8000;
	EXPECT_EQ(zone_highsize(s.z.get(), 63, 0, 4), 2000);
	EXPECT_EQ(zone_highsize(s.z.get(), 63, 0, 200), 63 * 4);
	percpu_pagelist_high_fraction = 8;
	EXPECT_EQ(zone_highsize(s.z.get(), 63, 0, 8), (1 << 20) / 64);
	percpu_pagelist_high_fraction = 0;
}

TEST(Vmstat, FoldsOnTheOverstep)
{
	SynthZone s;
	host::set_cpu(1);
	struct per_cpu_zonestat *pz = this_cpu_ptr(s.z->per_cpu_zonestats);
	pz->stat_threshold = 32;
	long global_before = atomic_long_read(&vm_zone_stat[NR_ZONE_ACTIVE_FILE]);
	for (int i = 0; i < 32; i++)
		__inc_zone_state(s.z.get(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_ZONE_ACTIVE_FILE]), 0);
	__inc_zone_state(s.z.get(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_ZONE_ACTIVE_FILE]), 49);
	EXPECT_EQ(pz->vm_stat_diff[NR_ZONE_ACTIVE_FILE], -16);
	EXPECT_EQ(atomic_long_read(&vm_zone_stat[NR_ZONE_ACTIVE_FILE]) - global_before, 49);
	EXPECT_EQ(zone_page_state_snapshot(s.z.get(), NR_ZONE_ACTIVE_FILE), 33u);

	// Decrements fold symmetrically: from -16, 17 more reach -33.
	for (int i = 0; i < 17; i++)
		__dec_zone_state(s.z.get(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_ZONE_ACTIVE_FILE]), 49 - 33 - 16);
	EXPECT_EQ(pz->vm_stat_diff[NR_ZONE_ACTIVE_FILE], 16);
	EXPECT_EQ(zone_page_state_snapshot(s.z.get(), NR_ZONE_ACTIVE_FILE), 16u);
	pz->stat_threshold = 0;
	__inc_zone_state(s.z.get(), NR_ZONE_INACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_ZONE_INACTIVE_FILE]), 1);
	EXPECT_EQ(pz->vm_stat_diff[NR_ZONE_INACTIVE_FILE], 0);
	pz->stat_threshold = 10;
	mod_zone_page_state(s.z.get(), NR_BOUNCE, 10);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_BOUNCE]), 0);
	mod_zone_page_state(s.z.get(), NR_BOUNCE, 1);
	EXPECT_EQ(atomic_long_read(&s.z->vm_stat[NR_BOUNCE]), 11);
	EXPECT_EQ(pz->vm_stat_diff[NR_BOUNCE], 0);
	host::set_cpu(0);
}

TEST(Vmstat, Thresholds)
{
	SynthZone s;
	// 8 online CPUs in the stand-in: fls(8) = 4.
	struct Case {
		unsigned long managed;
		int threshold;
	} cases[] = {{25600, 8}, {1UL << 21, 2 * 4 * (1 + 7)}, {1UL << 30, 125}};
	for (const auto &c : cases) {
		atomic_long_set(&s.z->managed_pages, (long)c.managed);
		EXPECT_EQ(calculate_normal_threshold(s.z.get()), c.threshold) << c.managed;
	}
	s.z->_watermark[WMARK_MIN] = 100;
	s.z->_watermark[WMARK_LOW] = 100;
	EXPECT_EQ(calculate_pressure_threshold(s.z.get()), 1);
	s.z->_watermark[WMARK_LOW] = 100 + 8 * 200;
	EXPECT_EQ(calculate_pressure_threshold(s.z.get()), 125);
}

TEST(HashSizing, ScalesWithMemory)
{
	unsigned long saved_kernel = nr_kernel_pages, saved_all = nr_all_pages;
	struct Case {
		unsigned long kernel_pages;
		unsigned long bucketsize;
		int scale;
		unsigned long expect;
	} cases[] = {
		{1UL << 20, 8, 13, 1UL << 19},	// 4 GiB / 8 KiB
		{1UL << 24, 8, 13, 1UL << 23},	// exactly 64 GiB: no extra scaling
		{1UL << 26, 8, 13, 1UL << 24},	// 256 GiB: half
		{1UL << 28, 8, 13, 1UL << 25},	// 1 TiB: a quarter
		{1000, 8, 13, 512},		// at least one page of buckets
	};
	for (const auto &c : cases) {
		nr_kernel_pages = c.kernel_pages;
		nr_all_pages = c.kernel_pages;
		unsigned int shift = 0;
		EXPECT_EQ(hash_table_entries(c.bucketsize, 0, c.scale, 0, &shift, 0, 0), c.expect) << c.kernel_pages;
	}
	// Never more than a sixteenth of memory.
	nr_kernel_pages = nr_all_pages = 1UL << 20;
	EXPECT_EQ(hash_table_entries(8, 1UL << 30, 13, 0, nullptr, 0, 0), (4UL << 30) / 16 / 8);
	nr_kernel_pages = saved_kernel;
	nr_all_pages = saved_all;
}

TEST(Fragmentation, Indexes)
{
	SynthZone s;
	s.z->free_area[0].nr_free = 8;
	EXPECT_EQ(fragmentation_index(s.z.get(), 3), 750);
	EXPECT_EQ(extfrag_for_order(s.z.get(), 0), 0u);
	EXPECT_EQ(extfrag_for_order(s.z.get(), 1), 100u);
	s.z->free_area[10].nr_free = 1;
	for (unsigned int order = 0; order <= MAX_ORDER; order++)
		EXPECT_EQ(fragmentation_index(s.z.get(), order), -1000) << order;
	s.z->free_area[10].nr_free = 0;
	s.z->free_area[0].nr_free = 0;
	EXPECT_EQ(fragmentation_index(s.z.get(), 3), 0);
}

} // namespace

namespace {

TEST(StartupServices, CommittedBatch)
{
	struct Case {
		int policy;
		unsigned int cpus;
		unsigned long ram_pages;
		int batch;
	} cases[] = {
		{0, 1, 262144, 65536},	// 1 GiB, heuristic
		{2, 1, 262144, 1024},	// never-overcommit
		{2, 256, 1UL << 20, 512}, // the floor 2 x CPUs wins
		{0, 4, 64, 32},		// the floor of 32
	};
	for (const auto &c : cases)
		EXPECT_EQ(__mm_compute_batch(c.policy, c.cpus, c.ram_pages), c.batch)
			<< c.policy << " " << c.cpus << " " << c.ram_pages;
}

TEST(StartupServices, CpupidExchangeKeepsOtherFlags)
{
	struct page page = {};
	page.flags = (1UL << PG_dirty) | (5UL << ZONES_PGOFF);
	EXPECT_EQ(page_cpupid_xchg_last(&page, 0x12345), 0);
	EXPECT_EQ(page_cpupid_xchg_last(&page, 0x7fffffff), 0x12345);
	EXPECT_EQ((page.flags >> LAST_CPUPID_PGOFF) & LAST_CPUPID_MASK, 0x1fffffUL);
	EXPECT_TRUE(page.flags & (1UL << PG_dirty));
	EXPECT_EQ(page_zonenum(&page), 5);
}

TEST(StartupServices, SuspendMask)
{
	gfp_t saved = gfp_allowed_mask;
	gfp_allowed_mask = __GFP_BITS_MASK;
	EXPECT_FALSE(pm_suspended_storage());
	pm_restrict_gfp_mask();
	EXPECT_TRUE(pm_suspended_storage());
	EXPECT_EQ(gfp_allowed_mask & (__GFP_IO | __GFP_FS), 0u);
	pm_restore_gfp_mask();
	EXPECT_EQ(gfp_allowed_mask, __GFP_BITS_MASK);
	pm_restore_gfp_mask();
	EXPECT_EQ(gfp_allowed_mask, __GFP_BITS_MASK);
	gfp_allowed_mask = saved;
}

} // namespace
