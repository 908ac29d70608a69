// The free-range search over an area tree, against a brute-force model of
// the gaps: both directions, alignment masks and offsets, the guard gap
// below stacks that grow down, and a length plus mask that wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>

// The kernel's min/max macros would shadow the standard ones here.
#undef min
#undef max

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned long SPACE = 2048 * PG;

struct area {
	unsigned long start, end;
	bool stack;
};

class unmapped_area : public ::testing::Test {
protected:
	struct maple_tree mt;
	std::vector<area> areas;
	std::vector<vm_area_struct> vmas;

	void SetUp() override
	{
		static bool done = (maple_tree_init(), true);
		(void)done;
		mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	}
	void TearDown() override { mtree_destroy(&mt); }

	void build(const std::vector<area> &a)
	{
		// Given in ascending order.
		areas = a;
		vmas.assign(areas.size(), vm_area_struct{});
		for (size_t i = 0; i < areas.size(); i++) {
			vmas[i].vm_start = areas[i].start;
			vmas[i].vm_end = areas[i].end;
			vmas[i].vm_flags = VM_READ | (areas[i].stack ? VM_GROWSDOWN : 0);
			ASSERT_EQ(mtree_store_range(&mt, areas[i].start, areas[i].end - 1, &vmas[i], GFP_KERNEL), 0);
		}
	}

	static unsigned long start_gap(const area &a)
	{
		if (!a.stack)
			return a.start;
		return a.start > stack_guard_gap ? a.start - stack_guard_gap : 0;
	}

	// A placement is valid when it is aligned, inside the limits, free,
	// and ends at or below the guard gap of the stack above it.
	bool valid(const vm_unmapped_area_info &info, unsigned long s) const
	{
		if (((s - info.align_offset) & info.align_mask) || s < info.low_limit || s + info.length > info.high_limit)
			return false;
		for (const area &a : areas) {
			if (a.start < s + info.length && a.end > s)
				return false;
			if (a.start >= s + info.length)
				return s + info.length <= start_gap(a);
		}
		return true;
	}

	void check(const vm_unmapped_area_info &info)
	{
		unsigned long r = mt_unmapped_area(&mt, &info);
		std::vector<bool> g;
		std::vector<std::pair<unsigned long, unsigned long>> gs;

		// Gaps with enough room that the padded search must take them:
		// the mask pads the length once, and once more below a stack.
		gs = gaps_with(info, g);
		long strong = -1;
		for (size_t i = 0; i < gs.size(); i++) {
			unsigned long need = info.length + info.align_mask + (g[i] ? info.align_mask : 0);
			if (gs[i].second - gs[i].first < need)
				continue;
			if (!(info.flags & VM_UNMAPPED_AREA_TOPDOWN) && strong < 0)
				strong = (long)i;
			if (info.flags & VM_UNMAPPED_AREA_TOPDOWN)
				strong = (long)i;
		}
		if (IS_ERR_VALUE(r)) {
			EXPECT_EQ((long)r, -ENOMEM);
			EXPECT_LT(strong, 0) << "no range found though one fits";
			return;
		}
		EXPECT_TRUE(valid(info, r)) << std::hex << r;
		if (strong < 0)
			return;
		if (info.flags & VM_UNMAPPED_AREA_TOPDOWN)
			EXPECT_GE(r + info.length + info.align_mask, gs[strong].second) << std::hex << r << " " << info.length << " " << info.low_limit << " " << info.high_limit << " " << info.align_mask << " " << info.align_offset << " gap " << gs[strong].first << " " << gs[strong].second << " " << g[strong] << dump();
		else
			EXPECT_LE(r, gs[strong].first + info.align_mask) << std::hex << r;
	}

	std::string dump()
	{
		std::string o;
		for (auto &a : areas)
			o += " [" + std::to_string(a.start / PG) + "," + std::to_string(a.end / PG) + ")" + (a.stack ? "s" : "");
		return o;
	}
	// The free gaps inside the limits, with every stack's guard region
	// [start - stack_guard_gap, start) taken out; g tells which gaps end
	// at a guard region. Any placement inside such a gap suits both
	// directions of the search, whatever they look at on the way.
	std::vector<std::pair<unsigned long, unsigned long>> gaps_with(const vm_unmapped_area_info &info,
								       std::vector<bool> &g)
	{
		const unsigned long n = 4 * SPACE / PG;
		std::vector<char> used(n, 0);  // 1 area, 2 guard region
		std::vector<std::pair<unsigned long, unsigned long>> out;

		for (const area &a : areas) {
			for (unsigned long p = start_gap(a) / PG; a.stack && p < a.start / PG; p++)
				if (!used[p])
					used[p] = 2;
			for (unsigned long p = a.start / PG; p < a.end / PG; p++)
				used[p] = 1;
		}
		unsigned long lo = info.low_limit / PG, hi = std::min(info.high_limit / PG, n);
		for (unsigned long p = lo; p < hi;) {
			if (used[p]) {
				p++;
				continue;
			}
			unsigned long e = p;
			while (e < hi && !used[e])
				e++;
			out.push_back({p * PG, e * PG});
			g.push_back(e < n && used[e] == 2);
			p = e;
		}
		return out;
	}
};

TEST_F(unmapped_area, RandomLayoutsMatchTheGapModel)
{
	std::mt19937_64 rng(12345);
	const unsigned long masks[] = {0, PG, 3 * PG, 15 * PG};
	const unsigned long saved_gap = stack_guard_gap;

	stack_guard_gap = 16 * PG;
	for (int layout = 0; layout < 60; layout++) {
		std::vector<area> a;
		unsigned long at = (rng() % 32) * PG;

		while (true) {
			at += (rng() % 40) * PG;
			unsigned long len = (1 + rng() % 24) * PG;
			if (at + len > SPACE)
				break;
			a.push_back({at, at + len, rng() % 4 == 0});
			at += len;
		}
		mtree_destroy(&mt);
		mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
		build(a);
		for (int q = 0; q < 200; q++) {
			vm_unmapped_area_info info = {};
			info.flags = rng() & 1 ? VM_UNMAPPED_AREA_TOPDOWN : 0;
			info.length = (1 + rng() % 48) * PG;
			info.low_limit = (rng() % 512) * PG;
			info.high_limit = info.low_limit + (1 + rng() % 2048) * PG;
			info.align_mask = masks[rng() % 4];
			info.align_offset = (rng() % 8) * PG;
			check(info);
			if (HasFailure())
				return;
		}
	}
	stack_guard_gap = saved_gap;
}

TEST_F(unmapped_area, EdgeCases)
{
	const unsigned long saved_gap = stack_guard_gap;

	stack_guard_gap = 16 * PG;
	// A stack at 64 pages; a normal area at 100.
	build({{64 * PG, 70 * PG, true}, {100 * PG, 110 * PG, false}});
	struct {
		unsigned long flags, length, low, high, mask, offset, result;
	} cases[] = {
		// Bottom-up: the gap below the stack is too close; the search
		// goes on above it.
		{0, 48 * PG, 0, 1000 * PG, 0, 0, 0},
		{0, 49 * PG, 0, 1000 * PG, 0, 0, 110 * PG},
		{0, 4 * PG, 46 * PG, 1000 * PG, 0, 0, 70 * PG},
		// Top-down below the stack's guard gap.
		{VM_UNMAPPED_AREA_TOPDOWN, 4 * PG, 0, 64 * PG, 0, 0, 44 * PG},
		{VM_UNMAPPED_AREA_TOPDOWN, 4 * PG, 0, 100 * PG, 0, 0, 96 * PG},
		// Alignment: start - offset a multiple of 4 pages.
		{0, PG, 71 * PG, 1000 * PG, 3 * PG, PG, 73 * PG},
		{VM_UNMAPPED_AREA_TOPDOWN, PG, 0, 99 * PG, 3 * PG, 2 * PG, 98 * PG},
		{VM_UNMAPPED_AREA_TOPDOWN, PG, 0, 99 * PG, 3 * PG, 0, 96 * PG},
		// Length plus mask wraps; no room; empty limits.
		{0, 2 * PG, 0, 1000 * PG, ~0UL - PG, 0, (unsigned long)-ENOMEM},
		{VM_UNMAPPED_AREA_TOPDOWN, 2 * PG, 0, 1000 * PG, ~0UL - PG, 0, (unsigned long)-ENOMEM},
		{0, 2000 * PG, 0, 1000 * PG, 0, 0, (unsigned long)-ENOMEM},
		{VM_UNMAPPED_AREA_TOPDOWN, PG, 0, 0, 0, 0, (unsigned long)-ENOMEM},
	};
	for (auto &c : cases) {
		vm_unmapped_area_info info = {c.flags, c.length, c.low, c.high, c.mask, c.offset};
		EXPECT_EQ(mt_unmapped_area(&mt, &info), c.result)
			<< std::hex << c.flags << " " << c.length << " " << c.low << " " << c.high;
	}
	stack_guard_gap = saved_gap;
}

} // namespace
