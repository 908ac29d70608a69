// The vmap free-space tree against an interval model: random allocations
// in windows with alignments, frees and purges, checked after every step;
// the split kinds; exhaustion with purge and notifier retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include <unistd.h>

#include "host_support.h"
#include "vmalloc_doubles.h"

#include <orvek/err.h>
#include <orvek/notifier.h>

#include <arch/pgtable.h>


using namespace vtest;

namespace {

constexpr unsigned long P = PAGE_SIZE;

struct VmapTree : ::testing::Test {
	static void SetUpTestSuite() { ensure_init(); }
	void SetUp() override
	{
		purge_all();
		ASSERT_EQ(check_sets(), "");
		host::printk_clear();
	}
	void TearDown() override
	{
		for (struct vmap_area *va : mine)
			free_vmap_area_noflush(va);
		mine.clear();
		purge_all();
		EXPECT_EQ(check_sets(), "");
	}
	struct vmap_area *alloc(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
				gfp_t gfp = GFP_KERNEL)
	{
		struct vmap_area *va = alloc_vmap_area(size, align, vstart, vend, -1, gfp);
		if (!IS_ERR(va))
			mine.push_back(va);
		return va;
	}
	void release(struct vmap_area *va)
	{
		mine.erase(std::find(mine.begin(), mine.end(), va));
		free_vmap_area_noflush(va);
	}
	// Leaves [start, end) as an isolated free hole between two busy pages.
	void make_hole(unsigned long start, unsigned long end)
	{
		ASSERT_FALSE(IS_ERR(alloc(P, P, start - P, start)));
		ASSERT_FALSE(IS_ERR(alloc(P, P, end, end + P)));
		struct vmap_area *mid = alloc(end - start, P, start, end);
		ASSERT_FALSE(IS_ERR(mid));
		release(mid);
		purge_all();
	}
	std::vector<range> free_within(unsigned long start, unsigned long end)
	{
		std::vector<range> out;
		for (const range &r : free_ranges())
			if (r.start >= start && r.end <= end)
				out.push_back(r);
		return out;
	}
	std::vector<struct vmap_area *> mine;
};

TEST_F(VmapTree, StartsAsOneFreeRangeAndRefusesBeforeInit)
{
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, ULONG_MAX}}));
	vmap_initialized = false;
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(P, P, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL)), -EBUSY);
	vmap_initialized = true;
}

// Each carve kind inside a 10-page hole: the node goes away, shrinks at an
// edge, or splits in two.
TEST_F(VmapTree, FitTypesInAHole)
{
	const unsigned long W = VMALLOC_START + (1UL << 30);
	struct Case {
		const char *name;
		unsigned long off, len, win_start, win_end; // pages from W
		std::vector<range> left;                    // free ranges left in the hole, pages from W
	} cases[] = {
		{"exact fit", 0, 10, 0, 10, {}},
		{"left edge", 0, 4, 0, 10, {{4, 10}}},
		{"right edge", 6, 4, 6, 10, {{0, 6}}},
		{"middle", 3, 4, 3, 10, {{0, 3}, {7, 10}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		make_hole(W, W + 10 * P);
		ASSERT_EQ(free_within(W, W + 10 * P), (std::vector<range>{{W, W + 10 * P}}));
		struct vmap_area *va = alloc(c.len * P, P, W + c.win_start * P, W + c.win_end * P);
		ASSERT_FALSE(IS_ERR(va));
		EXPECT_EQ(va->va_start, W + c.off * P);
		EXPECT_EQ(va->va_end, W + (c.off + c.len) * P);
		std::vector<range> want;
		for (const range &r : c.left)
			want.push_back({W + r.start * P, W + r.end * P});
		EXPECT_EQ(free_within(W, W + 10 * P), want);
		EXPECT_EQ(check_sets(), "");
		TearDown();
		SetUp();
	}
}

// A window exactly as large as the request searches with the bare size, so
// an aligned hole of exactly that size is found although it is smaller
// than size + align - 1.
TEST_F(VmapTree, WindowEqualToSizeWithLargeAlignment)
{
	const unsigned long M2 = 2UL << 20;
	const unsigned long base = ALIGN(VMALLOC_START + (3UL << 30), M2);
	// Holes 4 MiB apart: no free range near them can hold size + align - 1,
	// so a search with that length would skip the target.
	for (int i = 0; i < 6; i++)
		make_hole(base + i * 2 * M2, base + i * 2 * M2 + M2);
	for (int i = 1; i < 5; i++) {
		unsigned long hole = base + i * 2 * M2;
		struct vmap_area *va = alloc(M2, M2, hole, hole + M2);
		ASSERT_FALSE(IS_ERR(va)) << "hole " << i;
		EXPECT_EQ(va->va_start, hole);
		EXPECT_EQ(check_sets(), "");
	}
}

TEST_F(VmapTree, AdjacentFreesMergeAfterPurge)
{
	const unsigned long W = VMALLOC_START + (5UL << 30);
	make_hole(W, W + 8 * P);
	struct vmap_area *a = alloc(4 * P, P, W, W + 8 * P);
	struct vmap_area *b = alloc(4 * P, P, W, W + 8 * P);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(b->va_start, W + 4 * P);
	EXPECT_TRUE(free_within(W, W + 8 * P).empty());
	flushes.clear();
	release(a);
	release(b);
	EXPECT_EQ(lazy_ranges(), (std::vector<range>{{W, W + 8 * P}})); // merged while lazy
	EXPECT_TRUE(free_within(W, W + 8 * P).empty());                 // not reused before the flush
	purge_all();
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0], std::make_pair(W, W + 8 * P));
	EXPECT_EQ(free_within(W, W + 8 * P), (std::vector<range>{{W, W + 8 * P}}));
	EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), 0);
}

TEST_F(VmapTree, LookupAndOverlapWarning)
{
	const unsigned long W = VMALLOC_START + (6UL << 30);
	struct vmap_area *a = alloc(2 * P, P, W, W + 2 * P);
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_EQ(find_vmap_area(W), a);
	EXPECT_EQ(find_vmap_area(W + 2 * P - 1), a);
	EXPECT_EQ(find_vmap_area(W + 2 * P), nullptr);
	EXPECT_EQ(find_vmap_area(W - 1), nullptr);

	// A range overlapping free space is dropped with the warning.
	auto before = free_ranges();
	auto *bad = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_KERNEL));
	bad->va_start = W + 4 * P;
	bad->va_end = W + 5 * P;
	spin_lock(&free_vmap_area_lock);
	EXPECT_EQ(merge_or_add_vmap_area_augment(bad), nullptr);
	spin_unlock(&free_vmap_area_lock);
	EXPECT_NE(host::printk_log().find("vmalloc bug: "), std::string::npos);
	EXPECT_EQ(free_ranges(), before);
}

struct notify_state {
	struct notifier_block nb;
	struct vmap_area *give_back;
	int calls;
};

static int give_back_one(struct notifier_block *nb, unsigned long, void *data)
{
	auto *st = reinterpret_cast<notify_state *>(nb);
	st->calls++;
	if (st->give_back) {
		unsigned long pages = (st->give_back->va_end - st->give_back->va_start) >> PAGE_SHIFT;
		free_vmap_area_noflush(st->give_back);
		st->give_back = nullptr;
		*static_cast<unsigned long *>(data) += pages;
	}
	return NOTIFY_OK;
}

// A full window: lazily freed space is purged and reused first; then the
// notifier chain is asked; only then the request fails with -EBUSY and
// the message, which __GFP_NOWARN silences.
TEST_F(VmapTree, ExhaustionPurgesThenAsksNotifiers)
{
	const unsigned long W = VMALLOC_START + (7UL << 30);
	struct vmap_area *a = alloc(4 * P, P, W, W + 4 * P);
	ASSERT_FALSE(IS_ERR(a));
	release(a);
	struct vmap_area *b = alloc(4 * P, P, W, W + 4 * P); // only after the purge
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(b->va_start, W);

	notify_state st{{give_back_one, nullptr, 0}, nullptr, 0};
	ASSERT_EQ(register_vmap_purge_notifier(&st.nb), 0);
	mine.erase(std::find(mine.begin(), mine.end(), b));
	st.give_back = b;
	struct vmap_area *c = alloc(4 * P, P, W, W + 4 * P);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(st.calls, 1);

	EXPECT_EQ(PTR_ERR(alloc(P, P, W, W + 4 * P, GFP_KERNEL | __GFP_NOWARN)), -EBUSY);
	EXPECT_EQ(host::printk_log().find("vmap allocation"), std::string::npos);
	EXPECT_EQ(PTR_ERR(alloc(P, P, W, W + 4 * P)), -EBUSY);
	EXPECT_NE(host::printk_log().find("vmap allocation for size 4096 failed: use vmalloc=<size> to increase size\n"),
		  std::string::npos);
	EXPECT_EQ(st.calls, 3);
	EXPECT_EQ(unregister_vmap_purge_notifier(&st.nb), 0);
	EXPECT_EQ(unregister_vmap_purge_notifier(&st.nb), -ENOENT);
}

// Lazily freed pages beyond the limit queue the drain, which purges in the
// background until the backlog is within the limit.
TEST_F(VmapTree, BacklogAboveTheLimitIsDrained)
{
	const unsigned long W = VMALLOC_START + (20UL << 30);
	const unsigned long area = 1UL << 20;
	const unsigned long n = lazy_max_pages() / (area / P) + 8;
	std::vector<struct vmap_area *> areas;
	for (unsigned long i = 0; i < n; i++) {
		// A page apart, so the lazily freed ranges stay separate.
		struct vmap_area *va = alloc(area, P, W + i * (area + P), W + i * (area + P) + area);
		ASSERT_FALSE(IS_ERR(va));
		areas.push_back(va);
	}
	for (struct vmap_area *va : areas)
		release(va);
	for (int i = 0; i < 2000 && (unsigned long)atomic_long_read(&vmap_lazy_nr) > lazy_max_pages(); i++)
		usleep(1000);
	EXPECT_LE((unsigned long)atomic_long_read(&vmap_lazy_nr), lazy_max_pages());
	// The drain may have been queued more than once; none of it may purge
	// behind the next test's back.
	host::wait_work_idle();
}

// Model: the lowest aligned start in [vstart, vend) inside free space.
static bool model_lowest_fit(const std::vector<range> &free, unsigned long size, unsigned long align,
			     unsigned long vstart, unsigned long vend, unsigned long *out)
{
	for (const range &r : free) {
		unsigned long lo = std::max(r.start, vstart);
		unsigned long s = ALIGN(lo, align);
		if (s + size <= std::min(r.end, vend) && s >= vstart) {
			*out = s;
			return true;
		}
	}
	return false;
}

// Random allocations in windows with alignments, frees and purges, checked
// against the model after every step. With page alignment the answer is
// the lowest fit; with larger alignments it is a valid fit, and a failure
// means that no free range had room for size + align - 1 bytes.
TEST_F(VmapTree, RandomAgainstIntervalModel)
{
	std::mt19937_64 rng(12345);
	const unsigned long R = VMALLOC_START + (9UL << 30);
	const unsigned long REGION = 64UL << 20;
	const unsigned long aligns[] = {P, P, 2 * P, 16 * P, 256 * P};
	std::map<unsigned long, struct vmap_area *> busy;

	for (int step = 0; step < 3000; step++) {
		SCOPED_TRACE(step);
		unsigned op = rng() % 10;
		if (op < 6 || busy.empty()) {
			unsigned long size = (1 + rng() % 16) * P;
			unsigned long align = aligns[rng() % 5];
			unsigned long vstart = R + (rng() % 4096) * P;
			unsigned long vend = std::min(R + REGION, vstart + size + (rng() % 2048) * P);
			if (rng() % 8 == 0)
				vend = vstart + size; // window equal to size
			// A failed search purges and retries: free space is then
			// joined by the lazily freed ranges.
			std::vector<range> fr = free_ranges(), lz = lazy_ranges(), merged;
			std::vector<range> all = fr;
			all.insert(all.end(), lz.begin(), lz.end());
			std::sort(all.begin(), all.end());
			for (const range &r : all) {
				if (!merged.empty() && merged.back().end == r.start)
					merged.back().end = r.end;
				else
					merged.push_back(r);
			}
			unsigned long want;
			bool fits = model_lowest_fit(fr, size, align, vstart, vend, &want);
			bool fits_after_purge = fits || model_lowest_fit(merged, size, align, vstart, vend, &want);
			struct vmap_area *va = alloc(size, align, vstart, vend, GFP_KERNEL | __GFP_NOWARN);
			if (IS_ERR(va)) {
				if (align <= P || vend - vstart == size) {
					ASSERT_FALSE(fits_after_purge) << "model fit at " << want;
				}
				for (const range &r : merged) {
					unsigned long s = std::max(r.start, vstart), e = std::min(r.end, vend);
					ASSERT_FALSE(e > s && e - s >= size + align - 1);
				}
			} else {
				ASSERT_TRUE(fits_after_purge);
				ASSERT_TRUE(IS_ALIGNED(va->va_start, align));
				ASSERT_GE(va->va_start, vstart);
				ASSERT_LE(va->va_end, vend);
				if (align <= P || vend - vstart == size) {
					ASSERT_EQ(va->va_start, want);
				}
				bool inside = false;
				for (const range &r : merged)
					inside |= r.start <= va->va_start && va->va_end <= r.end;
				ASSERT_TRUE(inside);
				busy[va->va_start] = va;
			}
		} else if (op < 9) {
			auto it = busy.begin();
			std::advance(it, rng() % busy.size());
			release(it->second);
			busy.erase(it);
		} else {
			purge_all();
			ASSERT_TRUE(lazy_ranges().empty());
		}
		ASSERT_EQ(check_sets(), "");
	}
}

} // namespace
