// Congruent area sets: one common base, offsets kept, highest base first.
#include <gtest/gtest.h>

#include "vmalloc_doubles.h"

#include <arch/pgtable.h>

using namespace vtest;

namespace {

constexpr unsigned long P_SIZE = PAGE_SIZE;

struct Congruent : ::testing::Test {
	static void SetUpTestSuite() { ensure_init(); }
	void SetUp() override { purge_all(); }
	void TearDown() override
	{
		purge_all();
		EXPECT_EQ(check_sets(), "");
	}
};

TEST_F(Congruent, OffsetsKeptAtHighestBase)
{
	const unsigned long M = 1UL << 20;
	const unsigned long top = VMALLOC_END & ~(2 * M - 1);
	struct Case {
		std::vector<unsigned long> offsets;
		std::vector<size_t> sizes;
		unsigned long align;
	} cases[] = {
		{{0, 64 * M}, {2 * M, 2 * M}, 2 * M},
		{{0}, {4 * M}, 2 * M},
		{{64 * M, 0, 8 * M}, {2 * M, 4 * M, 2 * M}, 2 * M},
	};
	for (const Case &c : cases) {
		int n = (int)c.offsets.size();
		struct vm_struct **vms = pcpu_get_vm_areas(c.offsets.data(), c.sizes.data(), n, c.align);
		ASSERT_NE(vms, nullptr);
		unsigned long base = (unsigned long)vms[0]->addr - c.offsets[0];
		unsigned long highest_end = 0;
		for (int i = 0; i < n; i++) {
			EXPECT_EQ((unsigned long)vms[i]->addr, base + c.offsets[i]);
			EXPECT_EQ(vms[i]->size, c.sizes[i]);
			EXPECT_EQ(vms[i]->flags, VMF_ALLOC);
			EXPECT_EQ(find_vm_area(vms[i]->addr), vms[i]);
			highest_end = std::max(highest_end, (unsigned long)vms[i]->addr + c.sizes[i]);
		}
		EXPECT_EQ(highest_end, top);
		EXPECT_EQ(check_sets(), "");
		unmaps.clear();
		pcpu_free_vm_areas(vms, n);
		EXPECT_EQ(unmaps.size(), (size_t)n);
		EXPECT_EQ(lazy_ranges().size() > 0, true);
		purge_all();
	}
}

// With the top of the space taken, the next set goes below the busy area,
// offsets still kept; a set whose lower area would land on a busy range
// moves further down.
TEST_F(Congruent, SearchesDownAroundBusyAreas)
{
	const unsigned long M = 1UL << 20;
	const unsigned long top = VMALLOC_END & ~(2 * M - 1);
	unsigned long off1[] = {0};
	size_t sz1[] = {2 * M};
	struct vm_struct **blocker = pcpu_get_vm_areas(off1, sz1, 1, 2 * M);
	ASSERT_NE(blocker, nullptr);
	EXPECT_EQ((unsigned long)blocker[0]->addr, top - 2 * M);

	// Occupy the range where the low area of the next set would fall.
	struct vmap_area *mid = alloc_vmap_area(2 * M, 2 * M, top - 68 * M, top - 66 * M, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(mid));

	unsigned long offs[] = {0, 64 * M};
	size_t sizes[] = {2 * M, 2 * M};
	struct vm_struct **vms = pcpu_get_vm_areas(offs, sizes, 2, 2 * M);
	ASSERT_NE(vms, nullptr);
	EXPECT_EQ((unsigned long)vms[1]->addr - (unsigned long)vms[0]->addr, 64 * M);
	EXPECT_EQ((unsigned long)vms[1]->addr, top - 6 * M);
	EXPECT_EQ(check_sets(), "");

	pcpu_free_vm_areas(vms, 2);
	pcpu_free_vm_areas(blocker, 1);
	free_vmap_area_noflush(mid);
}

// With the window full but for lazily freed space, the first search
// fails, one purge runs and the second search succeeds.
TEST_F(Congruent, FitsAfterOnePurge)
{
	const unsigned long M = 1UL << 20;
	const unsigned long top = VMALLOC_END & ~(2 * M - 1);
	const unsigned long start = ALIGN(VMALLOC_START, 2 * M);
	struct vmap_area *rest = alloc_vmap_area(top - 4 * M - start, P_SIZE, start, top - 4 * M, -1, GFP_KERNEL);
	struct vmap_area *lazy = alloc_vmap_area(4 * M, P_SIZE, top - 4 * M, top, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(rest));
	ASSERT_FALSE(IS_ERR(lazy));
	free_vmap_area_noflush(lazy);
	flushes.clear();

	unsigned long off[] = {0};
	size_t size[] = {2 * M};
	struct vm_struct **vms = pcpu_get_vm_areas(off, size, 1, 2 * M);
	ASSERT_NE(vms, nullptr);
	EXPECT_EQ((unsigned long)vms[0]->addr, top - 2 * M);
	EXPECT_EQ(flushes.size(), 1u); // the one purge
	pcpu_free_vm_areas(vms, 1);
	free_vmap_area_noflush(rest);
}

} // namespace
