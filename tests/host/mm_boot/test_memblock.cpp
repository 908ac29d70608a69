// The boot memory allocator against a model that keeps, for every page of
// a small address space, whether it is memory, its node and flags, and
// whether it is reserved.
#include "doubles.h"

#include <arch/pgtable.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>

#include <gtest/gtest.h>
#include <host_support.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u64 U = 0x1000;

struct cell {
	bool present = false;
	int nid = MAX_NUMNODES;
	unsigned flags = 0;
	bool operator==(const cell &o) const { return present == o.present && nid == o.nid && flags == o.flags; }
};

struct region {
	u64 base, size;
	int nid;
	unsigned flags;
	bool operator==(const region &o) const
	{
		return base == o.base && size == o.size && nid == o.nid && flags == o.flags;
	}
};

std::ostream &operator<<(std::ostream &os, const region &r)
{
	return os << "{" << std::hex << r.base << "+" << r.size << std::dec << " n" << r.nid << " f" << r.flags << "}";
}

struct model {
	std::vector<cell> mem, res;
	explicit model(size_t n) : mem(n), res(n) {}

	static void add(std::vector<cell> &t, u64 a, u64 b, int nid, unsigned flags)
	{
		for (u64 i = a; i < b; i++)
			if (!t[i].present)
				t[i] = {true, nid, flags};
	}
	static void remove(std::vector<cell> &t, u64 a, u64 b)
	{
		for (u64 i = a; i < b; i++)
			t[i] = {};
	}
	static std::vector<region> regions(const std::vector<cell> &t)
	{
		std::vector<region> out;
		for (size_t i = 0; i < t.size();) {
			if (!t[i].present) {
				i++;
				continue;
			}
			size_t s = i++;
			while (i < t.size() && t[i] == t[s])
				i++;
			out.push_back({s * U, (i - s) * U, t[s].nid, t[s].flags});
		}
		if (out.empty())
			out.push_back({0, 0, MAX_NUMNODES, 0});
		return out;
	}
	// Where an allocation must land: inside one memory region that is
	// usable for the request, wholly unreserved, at or above page 1.
	u64 expect_alloc(u64 size, u64 align, u64 start, u64 end, bool bottom_up) const
	{
		start = std::max<u64>(start, U);
		end = std::min<u64>(end, mem.size() * U);
		auto fits = [&](u64 a) {
			if (a < start || a + size > end)
				return false;
			const cell &first = mem[a / U];
			for (u64 i = a / U; i < (a + size) / U; i++)
				if (!(mem[i] == first) || !mem[i].present || res[i].present ||
				    (mem[i].flags & (MEMBLOCK_NOMAP | MEMBLOCK_DRIVER_MANAGED)))
					return false;
			// The run of equal cells must not continue across a region
			// the allocator treats as separate: equal cells are one region.
			return true;
		};
		if (bottom_up) {
			for (u64 a = (start + align - 1) / align * align; a + size <= end; a += align)
				if (fits(a))
					return a;
		} else {
			if (end < size)
				return 0;
			for (s64 a = (s64)((end - size) / align * align); a >= (s64)start; a -= align)
				if (fits(a))
					return a;
		}
		return 0;
	}
};

std::vector<region> actual(const struct memblock_type &t)
{
	std::vector<region> out;
	for (unsigned long i = 0; i < t.cnt; i++)
		out.push_back({t.regions[i].base, t.regions[i].size, t.regions[i].nid, t.regions[i].flags});
	return out;
}

u64 total(const std::vector<region> &v)
{
	u64 s = 0;
	for (auto &r : v)
		s += r.size;
	return s;
}

class Memblock : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmdouble::init_phys();
		mmdouble::reset_memblock();
		host::printk_clear();
	}
};

// Runs first in this binary: resizing is never allowed before it.
TEST_F(Memblock, FullArrayFailsBeforeResizeAndDoublesAfter)
{
	memblock_add(0, 64ULL << 20);
	for (int i = 0; i < 127; i++)
		ASSERT_EQ(memblock_reserve(0x100000 + i * 2 * U, U), 0);
	ASSERT_EQ(memblock.reserved.cnt, 127u);
	ASSERT_EQ(memblock_reserve(0x100000 + 127 * 2 * U, U), 0);
	ASSERT_EQ(memblock.reserved.cnt, 128u);
	auto before = actual(memblock.reserved);
	EXPECT_EQ(memblock_reserve(0x100000 + 128 * 2 * U, U), -ENOMEM);
	EXPECT_EQ(actual(memblock.reserved), before);

	memblock_allow_resize();
	struct memblock_region *old = memblock.reserved.regions;
	EXPECT_EQ(memblock_reserve(0x100000 + 128 * 2 * U, U), 0);
	EXPECT_NE(memblock.reserved.regions, old);
	EXPECT_EQ(memblock.reserved.max, 256u);
	// The new array is itself reserved, and holds every region.
	u64 arr = (unsigned long)memblock.reserved.regions - page_offset_base;
	EXPECT_TRUE(memblock_is_reserved(arr));
	EXPECT_TRUE(memblock_is_reserved(0x100000 + 128 * 2 * U));
	EXPECT_EQ(memblock.reserved.cnt, 130u);
}

TEST_F(Memblock, RandomOperationsMatchModel)
{
	const u64 n = 96;
	std::mt19937_64 rng(42);
	for (int run = 0; run < 40; run++) {
		mmdouble::reset_memblock();
		model m(n);
		for (int step = 0; step < 300; step++) {
			u64 a = rng() % n, b = a + 1 + rng() % 16;
			if (b > n)
				b = n;
			int nid = rng() % 3;
			unsigned flag = 1u << (rng() % 4);
			int op = rng() % 10;
			std::string what;
			switch (op) {
			case 0:
			case 1:
				ASSERT_EQ(memblock_add(a * U, (b - a) * U), 0);
				model::add(m.mem, a, b, MAX_NUMNODES, 0);
				what = "add";
				break;
			case 2:
				ASSERT_EQ(memblock_add_node(a * U, (b - a) * U, nid, (enum memblock_flags)flag), 0);
				model::add(m.mem, a, b, nid, flag);
				what = "add_node";
				break;
			case 3:
				ASSERT_EQ(memblock_remove(a * U, (b - a) * U), 0);
				model::remove(m.mem, a, b);
				what = "remove";
				break;
			case 4:
				ASSERT_EQ(memblock_reserve(a * U, (b - a) * U), 0);
				model::add(m.res, a, b, MAX_NUMNODES, 0);
				what = "reserve";
				break;
			case 5:
				ASSERT_EQ(memblock_phys_free(a * U, (b - a) * U), 0);
				model::remove(m.res, a, b);
				what = "free";
				break;
			case 6: {
				bool nomap = rng() % 2;
				ASSERT_EQ(nomap ? memblock_mark_nomap(a * U, (b - a) * U)
						: memblock_mark_hotplug(a * U, (b - a) * U),
					  0);
				for (u64 i = a; i < b; i++)
					if (m.mem[i].present)
						m.mem[i].flags |= nomap ? MEMBLOCK_NOMAP : MEMBLOCK_HOTPLUG;
				what = "mark";
				break;
			}
			case 7:
				ASSERT_EQ(memblock_clear_nomap(a * U, (b - a) * U), 0);
				for (u64 i = a; i < b; i++)
					m.mem[i].flags &= ~MEMBLOCK_NOMAP;
				what = "clear_nomap";
				break;
			case 8:
				ASSERT_EQ(memblock_set_node(a * U, (b - a) * U, &memblock.memory, nid), 0);
				for (u64 i = a; i < b; i++)
					if (m.mem[i].present)
						m.mem[i].nid = nid;
				what = "set_node";
				break;
			case 9: {
				u64 size = (1 + rng() % 4) * U, align = U << (rng() % 3);
				bool bu = rng() % 2;
				memblock_set_bottom_up(bu);
				u64 expect = m.expect_alloc(size, align, 0, n * U, bu);
				u64 got = memblock_phys_alloc_range(size, align, 0, n * U);
				ASSERT_EQ(got, expect) << "alloc " << size << " align " << align << " bottom_up " << bu;
				if (got)
					model::add(m.res, got / U, (got + size) / U, MAX_NUMNODES, 0);
				memblock_set_bottom_up(false);
				what = "alloc";
				break;
			}
			}
			auto want_mem = model::regions(m.mem), want_res = model::regions(m.res);
			ASSERT_EQ(actual(memblock.memory), want_mem) << "run " << run << " step " << step << " " << what;
			ASSERT_EQ(actual(memblock.reserved), want_res) << "run " << run << " step " << step << " " << what;
			ASSERT_EQ(memblock.memory.total_size, total(want_mem));
			ASSERT_EQ(memblock.reserved.total_size, total(want_res));
			ASSERT_EQ(memblock_phys_mem_size(), total(want_mem));
		}
	}
}

// Many small ranges make both arrays double; the arrays' own memory shows
// up as reserved and the old array's goes back.
TEST_F(Memblock, RandomGrowthPastTheStaticArraysMatchesModel)
{
	const u64 n = 1200;
	std::mt19937_64 rng(7);
	model m(n);
	memblock_allow_resize();
	ASSERT_EQ(memblock_add(0, n * U), 0);
	model::add(m.mem, 0, n, MAX_NUMNODES, 0);
	for (int step = 0; step < 3000; step++) {
		u64 a = rng() % n, b = std::min<u64>(n, a + 1 + rng() % 2);
		struct memblock_region *old_mem = memblock.memory.regions, *old_res = memblock.reserved.regions;
		unsigned long old_mem_max = memblock.memory.max, old_res_max = memblock.reserved.max;
		switch (rng() % 3) {
		case 0:
			ASSERT_EQ(memblock_reserve(a * U, (b - a) * U), 0);
			model::add(m.res, a, b, MAX_NUMNODES, 0);
			break;
		case 1:
			ASSERT_EQ(memblock_phys_free(a * U, (b - a) * U), 0);
			model::remove(m.res, a, b);
			break;
		case 2: {
			int nid = rng() % 3;
			ASSERT_EQ(memblock_set_node(a * U, (b - a) * U, &memblock.memory, nid), 0);
			for (u64 i = a; i < b; i++)
				m.mem[i].nid = nid;
			break;
		}
		}
		// Replay array moves on the model.
		struct {
			struct memblock_region *old_arr, *cur;
			unsigned long old_max;
		} moves[] = {{old_mem, memblock.memory.regions, old_mem_max}, {old_res, memblock.reserved.regions, old_res_max}};
		for (auto &mv : moves) {
			if (mv.old_arr == mv.cur)
				continue;
			u64 pa = (unsigned long)mv.cur - page_offset_base;
			u64 size = (2 * mv.old_max * sizeof(struct memblock_region) + U - 1) / U * U;
			model::add(m.res, pa / U, (pa + size) / U, MAX_NUMNODES, 0);
			if (mv.old_max > INIT_MEMBLOCK_REGIONS) {
				u64 opa = (unsigned long)mv.old_arr - page_offset_base;
				u64 osize = (mv.old_max * sizeof(struct memblock_region) + U - 1) / U * U;
				model::remove(m.res, opa / U, (opa + osize) / U);
			}
		}
		ASSERT_EQ(actual(memblock.memory), model::regions(m.mem)) << "step " << step;
		ASSERT_EQ(actual(memblock.reserved), model::regions(m.res)) << "step " << step;
		ASSERT_EQ(memblock.reserved.total_size, total(model::regions(m.res)));
	}
	EXPECT_GT(memblock.memory.max, (unsigned long)INIT_MEMBLOCK_REGIONS);
	EXPECT_GT(memblock.reserved.max, (unsigned long)INIT_MEMBLOCK_REGIONS);
}

TEST_F(Memblock, OverlappingAddKeepsExistingNodeAndFlags)
{
	memblock_add_node(0x10000, 0x10000, 1, MEMBLOCK_HOTPLUG);
	memblock_add_node(0x30000, 0x10000, 1, MEMBLOCK_HOTPLUG);
	memblock_add(0x0, 0x50000);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0x0, 0x10000, MAX_NUMNODES, 0},
								 {0x10000, 0x10000, 1, MEMBLOCK_HOTPLUG},
								 {0x20000, 0x10000, MAX_NUMNODES, 0},
								 {0x30000, 0x10000, 1, MEMBLOCK_HOTPLUG},
								 {0x40000, 0x10000, MAX_NUMNODES, 0}}));
	memblock_clear_hotplug(0, ~0ULL);
	memblock_set_node(0, ~0ULL, &memblock.memory, 1);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0x0, 0x50000, 1, 0}}));
}

TEST_F(Memblock, RemovingLeavesHolesAndTheEmptyRegion)
{
	memblock_add(0x100000, 0x100000);
	memblock_remove(0x140000, 0x10000);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0x100000, 0x40000, MAX_NUMNODES, 0},
								 {0x150000, 0xb0000, MAX_NUMNODES, 0}}));
	memblock_remove(0, ~0ULL);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0, 0, MAX_NUMNODES, 0}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0u);
}

TEST_F(Memblock, SizesAreCappedAtTheTop)
{
	memblock_add(~0ULL - 0xfff, ~0ULL);
	EXPECT_EQ(memblock.memory.regions[0].size, 0xfffu);
	EXPECT_EQ(memblock_add(0x1000, 0), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
}

TEST_F(Memblock, AllocationDirectionsLimitsAndAlignment)
{
	memblock_add(0, 0x1000000);
	// Top-down: the higher block first.
	u64 a = memblock_phys_alloc(0x1000, 0x1000);
	u64 b = memblock_phys_alloc(0x1000, 0x1000);
	EXPECT_EQ(a, 0xfff000u);
	EXPECT_EQ(b, 0xffe000u);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1000u) << "page 0 is never handed out";
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x2000u);
	memblock_set_bottom_up(false);

	memblock_set_current_limit(0x800000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x7ff000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE), 0xffd000u);
	memblock_set_current_limit(MEMBLOCK_ALLOC_ANYWHERE);

	// Alignment 0 becomes 64, with a stack dump.
	u64 c = memblock_phys_alloc_range(100, 0, 0x100000, 0x200000);
	EXPECT_EQ(c % 64, 0u);
	EXPECT_GE(c, 0x100000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x2000000, 0x1000, 0, 0), 0u);

	// The virtual allocator zero-fills and retries from 0.
	void *p = memblock_alloc_try_nid(0x1000, 0x1000, 0x2000000, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 0x1000; i++)
		ASSERT_EQ(((u8 *)p)[i], 0);
}

TEST_F(Memblock, NodePreferenceFallsBackUnlessExact)
{
	memblock_add_node(0x100000, 0x100000, 0, MEMBLOCK_NONE);
	memblock_add_node(0x200000, 0x100000, 1, MEMBLOCK_NONE);
	EXPECT_EQ(memblock_phys_alloc_try_nid(0x1000, 0x1000, 0), 0x1ff000u);
	EXPECT_EQ(memblock_alloc_range_nid(0x200000, 0x1000, 0, 0, 0, true), 0u);
	EXPECT_EQ(memblock_alloc_range_nid(0x80000, 0x1000, 0x200000, 0x300000, 0, false), 0x280000u);
	EXPECT_EQ(memblock_alloc_range_nid(0x1000, 0x1000, 0, 0, MAX_NUMNODES, false), 0x27f000u);
	EXPECT_NE(host::printk_log().find("Usage of MAX_NUMNODES is deprecated"), std::string::npos);
}

TEST_F(Memblock, LookupsAndPfnIteration)
{
	memblock_add_node(0x800, 0x2000, 0, MEMBLOCK_NONE);
	memblock_add_node(0x10000, 0x10000, 2, MEMBLOCK_NOMAP);
	memblock_reserve(0x11000, 0x1000);
	EXPECT_TRUE(memblock_is_memory(0x800));
	EXPECT_FALSE(memblock_is_memory(0x7ff));
	EXPECT_FALSE(memblock_is_map_memory(0x10000));
	EXPECT_TRUE(memblock_is_region_memory(0x10000, 0x10000));
	EXPECT_FALSE(memblock_is_region_memory(0x10000, 0x10001));
	EXPECT_TRUE(memblock_is_region_reserved(0x10000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x10000, 0x1000));
	unsigned long s, e;
	EXPECT_EQ(memblock_search_pfn_nid(0x12, &s, &e), 2);
	EXPECT_EQ(s, 0x10u);
	EXPECT_EQ(e, 0x20u);
	EXPECT_EQ(memblock_search_pfn_nid(0x5, &s, &e), -1);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x800u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x20000u);

	std::vector<std::pair<unsigned long, unsigned long>> got;
	unsigned long sp, ep;
	int i, nid;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &sp, &ep, &nid)
		got.push_back({sp, ep});
	EXPECT_EQ(got, (std::vector<std::pair<unsigned long, unsigned long>>{{1, 2}, {0x10, 0x20}}));
}

TEST_F(Memblock, MemoryLimits)
{
	memblock_add(0x0, 0x100000);
	memblock_add(0x200000, 0x100000);
	memblock_reserve(0x280000, 0x100000);
	memblock_enforce_memory_limit(0x10000000);
	EXPECT_EQ(memblock_phys_mem_size(), 0x200000u);
	memblock_enforce_memory_limit(0x180000);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0, 0x100000, MAX_NUMNODES, 0},
								 {0x200000, 0x80000, MAX_NUMNODES, 0}}));
	EXPECT_EQ(memblock_reserved_size(), 0u);

	mmdouble::reset_memblock();
	memblock_add(0x0, 0x100000);
	memblock_add(0x200000, 0x100000);
	memblock_mark_nomap(0x0, 0x1000);
	memblock_reserve(0x0, 0x300000);
	memblock_cap_memory_range(0x200000, 0x80000);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0, 0x1000, MAX_NUMNODES, MEMBLOCK_NOMAP},
								 {0x200000, 0x80000, MAX_NUMNODES, 0}}));
	EXPECT_EQ(actual(memblock.reserved), (std::vector<region>{{0x200000, 0x80000, MAX_NUMNODES, 0}}));

	mmdouble::reset_memblock();
	memblock_add(0x800, 0x1000);
	memblock_add(0x10000, 0x2800);
	memblock_trim_memory(0x1000);
	EXPECT_EQ(actual(memblock.memory), (std::vector<region>{{0x10000, 0x2000, MAX_NUMNODES, 0}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0x2000u);
}

TEST_F(Memblock, FreeAllHandsOverAlignedBlocks)
{
	max_low_pfn = 0x10000;
	memblock_add(0x3000, 0x1000000);
	memblock_reserve(0x800000, 0x1000);
	memblock_free_all();
	auto &f = mmdouble::freed_pages;
	ASSERT_GE(f.size(), 4u);
	EXPECT_EQ(f[0].pfn, 3u);
	EXPECT_EQ(f[0].order, 0u);
	EXPECT_EQ(f[1].pfn, 4u);
	EXPECT_EQ(f[1].order, 2u);
	EXPECT_EQ(f[2].pfn, 8u);
	EXPECT_EQ(f[2].order, 3u);
	unsigned long pages = 0, next = 3;
	for (auto &x : f) {
		EXPECT_LE(x.order, 10u);
		EXPECT_EQ(x.pfn % (1UL << x.order), 0u);
		if (x.pfn == 0x801)
			next = 0x801;
		EXPECT_EQ(x.pfn, next);
		next = x.pfn + (1UL << x.order);
		pages += 1UL << x.order;
	}
	EXPECT_EQ(next, 0x1003u);
	EXPECT_EQ(pages, 0x1000u - 1);
}

TEST_F(Memblock, DebugOptionAndDump)
{
	char arg[] = "debug";
	early_memblock(arg);
	memblock_add_node(0x1000, 0x1000, 3, MEMBLOCK_NONE);
	memblock_dump_all();
	memblock_debug = 0;
	std::string log = host::printk_log();
	EXPECT_NE(log.find("memblock_add_node: [0x0000000000001000-0x0000000000001fff] nid=3 flags=0"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("MEMBLOCK configuration:"), std::string::npos);
	EXPECT_NE(log.find(" memory.cnt  = 0x1"), std::string::npos);
	EXPECT_NE(log.find(" memory[0x0]\t[0x0000000000001000-0x0000000000001fff], 0x0000000000001000 bytes on node 3 flags: 0x0"),
		  std::string::npos)
		<< log;
}

} // namespace

namespace {
// Last in this file: once some memory is mirrored, the flag stays for
// the rest of the binary.
TEST_F(Memblock, MirrorRequestFallsBackToOrdinaryMemory)
{
	memblock_add(0x100000, 0x100000);
	mirrored_kernelcore = false;
	EXPECT_EQ(memblock_mark_mirror(0x100000, 0x1000), 0);
	EXPECT_EQ(memblock.memory.regions[0].flags, MEMBLOCK_NONE);

	mirrored_kernelcore = true;
	memblock_add(0x400000, 0x1000);
	EXPECT_EQ(memblock_mark_mirror(0x400000, 0x1000), 0);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x400000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1ff000u);
	EXPECT_NE(host::printk_log().find("Could not allocate 0x0000000000001000 bytes of mirrored memory"),
		  std::string::npos)
		<< host::printk_log();
	mirrored_kernelcore = false;
}
} // namespace
