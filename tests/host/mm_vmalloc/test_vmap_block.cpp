// vm_map_ram over per-CPU vmap blocks: requests round up to powers of two
// inside a block, large ones get their own area, blocks are released when
// every page came back or when only never-handed-out pages remain, and
// vm_unmap_aliases flushes exactly the dirty ranges.
#include <gtest/gtest.h>

#include "host_support.h"
#include "vmalloc_doubles.h"

#include <arch/pgtable.h>

using namespace vtest;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BLOCK = 256 * P;

struct VmapBlock : ::testing::Test {
	static void SetUpTestSuite() { ensure_init(); }
	void SetUp() override
	{
		host::set_cpu(0);
		// A drain queued by an earlier test must not purge this test's
		// lazy ranges behind its back.
		host::wait_work_idle();
		vm_unmap_aliases();
		flushes.clear();
		unmaps.clear();
	}
	void TearDown() override
	{
		vm_unmap_aliases();
		EXPECT_EQ(check_sets(), "");
	}
	static struct page **fake_pages()
	{
		static struct page *pages[65];
		return pages;
	}
	static unsigned long busy_areas()
	{
		unsigned long n = 0;
		struct vmap_area *va;
		list_for_each_entry(va, &vmap_area_list, list)
			n++;
		return n;
	}
};

TEST_F(VmapBlock, RequestsRoundUpInsideABlock)
{
	unsigned long before = busy_areas();
	auto a = (unsigned long)vm_map_ram(fake_pages(), 3, -1);
	auto b = (unsigned long)vm_map_ram(fake_pages(), 1, -1);
	auto c = (unsigned long)vm_map_ram(fake_pages(), 64, -1);
	ASSERT_NE(a, 0u);
	EXPECT_EQ(a % BLOCK, 0u);       // a new block starts with this request
	EXPECT_EQ(b, a + 4 * P);        // 3 pages took 4
	EXPECT_EQ(c, a + 5 * P);        // 64 pages still come from the block
	EXPECT_EQ(busy_areas(), before + 1);

	auto d = (unsigned long)vm_map_ram(fake_pages(), 65, -1); // its own area
	ASSERT_NE(d, 0u);
	struct vmap_area *va = find_vmap_area(d);
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(va->va_end - va->va_start, 65 * P);
	EXPECT_EQ(va->vm, nullptr);

	vm_unmap_ram((void *)d, 65);
	vm_unmap_ram((void *)c, 64);
	vm_unmap_ram((void *)b, 1);
	vm_unmap_ram((void *)a, 3);
	EXPECT_EQ(vm_map_ram(fake_pages(), 0, -1), nullptr);
}

// A block whose every page went out and came back is released at the
// last unmap; one with pages never handed out waits for the next alias
// flush, which covers exactly its dirty range.
TEST_F(VmapBlock, BlocksAreReleased)
{
	unsigned long before = busy_areas();
	unsigned long first = 0;
	for (int i = 0; i < 4; i++) {
		auto p = (unsigned long)vm_map_ram(fake_pages(), 64, -1);
		if (!i)
			first = p;
		EXPECT_EQ(p, first + i * 64 * P);
	}
	EXPECT_EQ(busy_areas(), before + 1);
	for (int i = 0; i < 4; i++)
		vm_unmap_ram((void *)(first + i * 64 * P), 64);
	EXPECT_EQ(busy_areas(), before); // released to the lazy set
	EXPECT_EQ(lazy_ranges().back().end - lazy_ranges().back().start, BLOCK);

	auto q = (unsigned long)vm_map_ram(fake_pages(), 16, -1);
	auto r = (unsigned long)vm_map_ram(fake_pages(), 16, -1);
	vm_unmap_ram((void *)r, 16);
	vm_unmap_ram((void *)q, 16);
	EXPECT_EQ(busy_areas(), before + 1); // 224 pages never handed out
	flushes.clear();
	vm_unmap_aliases();
	EXPECT_EQ(busy_areas(), before);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_LE(flushes[0].first, q);
	EXPECT_GE(flushes[0].second, q + 32 * P);

	flushes.clear();
	vm_unmap_aliases(); // nothing dirty, nothing lazy
	EXPECT_TRUE(flushes.empty());
}

} // namespace
