// The vmalloc entry points over a stand-in page allocator and recorded
// page-table writes: 2 MiB blocks and the retry with small pages, where
// the page array lives, refused sizes, ioremap alignment, the frees that
// are refused and the ones that release a whole area, vmap with and
// without page ownership, vread and the vmallocinfo line.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>
#include <vector>

#include "api_doubles.h"
#include "host_support.h"
#include "../mm_vmalloc/vmalloc_doubles.h"

#include <orvek/mm_types.h>
#include <orvek/preempt.h>
#include <orvek/seq_buf.h>
#include <orvek/vmalloc_map.h>

#include <arch/pgtable.h>

using namespace vtest;

namespace {

constexpr unsigned long P = PAGE_SIZE;

struct VmallocApi : ::testing::Test {
	static void SetUpTestSuite() { atest::setup(); }
	static void TearDownTestSuite() { atest::free_frames(); }
	void SetUp() override
	{
		host::set_cpu(0);
		atest::refuse_blocks = false;
		atest::pages_left = -1;
		atest::warnings.clear();
		host::printk_clear();
		live_before = atest::live_pages;
		vm_before = vmalloc_nr_pages();
	}
	void TearDown() override
	{
		vm_unmap_aliases();
		EXPECT_EQ(atest::live_pages, live_before);
		EXPECT_EQ(vmalloc_nr_pages(), vm_before);
		EXPECT_EQ(check_sets(), "");
	}
	bool warned(const std::string &text)
	{
		for (const std::string &w : atest::warnings)
			if (w.find(text) != std::string::npos)
				return true;
		return false;
	}
	long live_before = 0;
	unsigned long vm_before = 0;
};

TEST_F(VmallocApi, HugeBlocksAndTheRetryWithSmallPages)
{
	const unsigned long size = 4UL << 20;
	struct Case {
		bool allow_huge, refuse_blocks;
		unsigned int want_order;
	} cases[] = {{true, false, 9}, {true, true, 0}, {false, false, 0}};
	for (const Case &c : cases) {
		vmap_allow_huge = c.allow_huge;
		atest::refuse_blocks = c.refuse_blocks;
		atest::warnings.clear();
		void *p = vmalloc_huge(size, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		struct vm_struct *vm = find_vm_area(p);
		ASSERT_NE(vm, nullptr);
		EXPECT_EQ(vm->page_order, c.want_order);
		EXPECT_EQ(vm->nr_pages, size / P);
		EXPECT_EQ(vm->flags & VMF_UNINITIALIZED, 0u);
		if (c.want_order)
			EXPECT_EQ((unsigned long)p % (2UL << 20), 0u);
		// The failed 2 MiB attempt is reported with the caller's flags.
		EXPECT_EQ(warned("page order 9, failed to allocate pages"), c.refuse_blocks);
		EXPECT_EQ(vmalloc_to_page((char *)p + 513 * P), vm->pages[513]);
		vfree(p);
	}
	vmap_allow_huge = true;
}

TEST_F(VmallocApi, PageArrayPlacementAndAccounting)
{
	void *small = vmalloc(512 * P);
	void *large = vmalloc(513 * P);
	ASSERT_NE(small, nullptr);
	ASSERT_NE(large, nullptr);
	EXPECT_FALSE(is_vmalloc_addr(find_vm_area(small)->pages));
	EXPECT_TRUE(is_vmalloc_addr(find_vm_area(large)->pages));
	EXPECT_EQ(vmalloc_nr_pages(), vm_before + 512 + 513 + 2); // + the large array's own pages
	EXPECT_EQ(find_vm_area(small)->size, 513 * P);          // guard page
	vfree(large);
	vfree(small);
}

TEST_F(VmallocApi, RefusedSizes)
{
	EXPECT_EQ(vmalloc((1UL << 16) * P + P), nullptr);
	EXPECT_TRUE(warned("exceeds total pages"));
	EXPECT_EQ(__vmalloc_array(1UL << 62, 8, GFP_KERNEL), nullptr);
	EXPECT_EQ(vcalloc(1UL << 62, 8), nullptr);
	EXPECT_EQ(vmalloc(0), nullptr);
	atest::pages_left = 3;
	EXPECT_EQ(vmalloc(4 * P), nullptr);
	EXPECT_TRUE(warned("failed to allocate pages"));
	atest::warnings.clear();
	atest::pages_left = 3;
	EXPECT_EQ(__vmalloc(4 * P, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_TRUE(atest::warnings.empty());
}

TEST_F(VmallocApi, IoremapAreasAlignToTheirSize)
{
	struct vm_struct *pad = get_vm_area(P, VMF_ALLOC);
	struct vm_struct *io = get_vm_area(5 << 10, VMF_IOREMAP);
	struct vm_struct *big = get_vm_area(3UL << 30, VMF_IOREMAP);
	ASSERT_TRUE(pad && io && big);
	EXPECT_EQ((unsigned long)io->addr % (8 << 10), 0u);
	EXPECT_EQ((unsigned long)big->addr % (1UL << 30), 0u);
	free_vm_area(big);
	free_vm_area(io);
	free_vm_area(pad);
}

TEST_F(VmallocApi, FreesThatAreRefusedAndOnesThatReleaseAll)
{
	auto *p = static_cast<char *>(vmalloc(3 * P));
	ASSERT_NE(p, nullptr);
	vfree(p + 1);
	EXPECT_NE(host::printk_log().find("Trying to vfree() bad address ("), std::string::npos);
	vfree(p + (64UL << 20));
	EXPECT_NE(host::printk_log().find("Trying to vfree() nonexistent vm area ("), std::string::npos);
	EXPECT_NE(find_vm_area(p), nullptr);
	vfree(p + P); // inside the area
	EXPECT_EQ(find_vm_area(p), nullptr);
	EXPECT_TRUE(mapped.empty());
	vfree(nullptr);
	vfree_atomic(nullptr);
	vunmap(nullptr);
}

// From interrupt context the free is deferred: the area's first word
// becomes the list link and a worker releases the area later.
TEST_F(VmallocApi, FreeFromInterruptContextIsDeferred)
{
	auto *p = static_cast<unsigned long *>(vmalloc(2 * P));
	ASSERT_NE(p, nullptr);
	p[0] = p[1] = 0xabababababababab;
	preempt_count_add(HARDIRQ_OFFSET);
	vfree(p);
	preempt_count_sub(HARDIRQ_OFFSET);
	for (int i = 0; i < 2000 && find_vm_area(p); i++)
		usleep(1000);
	EXPECT_EQ(find_vm_area(p), nullptr);
	// The worker unlinks the area before it gives its pages back: wait
	// for those too before the fixture counts them.
	for (int i = 0; i < 2000 && (vmalloc_nr_pages() != vm_before || atest::live_pages != live_before); i++)
		usleep(1000);
}

TEST_F(VmallocApi, VmapWithAndWithoutThePages)
{
	auto **pages = static_cast<struct page **>(kcalloc(4, sizeof(struct page *), GFP_KERNEL));
	for (int i = 0; i < 4; i++)
		pages[i] = __alloc_pages(GFP_KERNEL, 0, 0, nullptr);

	void *v = vmap(pages, 4, VMF_MAP | VMF_NO_GUARD, PAGE_KERNEL);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(find_vm_area(v)->size, 5 * P); // the guard page stays
	EXPECT_EQ(vmalloc_to_page((char *)v + 2 * P), pages[2]);
	vunmap(v);
	EXPECT_EQ(atest::live_pages, live_before + 4); // still the caller's

	v = vmap(pages, 4, VMF_MAP | VMF_MAP_PUT_PAGES, PAGE_KERNEL);
	ASSERT_NE(v, nullptr);
	vfree(v); // pages and array go with the area; no vmalloc pages counted
}

TEST_F(VmallocApi, VreadAndTheInfoLine)
{
	auto *p = static_cast<char *>(vmalloc(3 * P));
	ASSERT_NE(p, nullptr);
	struct vm_struct *vm = find_vm_area(p);
	for (int i = 0; i < 3; i++)
		memset(page_address(vm->pages[i]), 'a' + i, P);

	std::vector<char> buf(5 * P, 'x');
	EXPECT_EQ(vread(buf.data(), p - P, buf.size()), (long)buf.size());
	EXPECT_EQ(buf[0], 0);             // the gap before the area
	EXPECT_EQ(buf[P], 'a');
	EXPECT_EQ(buf[3 * P + 5], 'c');
	EXPECT_EQ(buf[4 * P], 0);         // the guard page
	EXPECT_EQ(vread(buf.data(), (char *)VMALLOC_END - P, P), 0);

	char text[256] = {};
	struct seq_buf s;
	seq_buf_init(&s, text, sizeof(text) - 1);
	spin_lock(&vmap_area_lock);
	vmallocinfo_show_area(&s, __find_vmap_area((unsigned long)p), nullptr);
	spin_unlock(&vmap_area_lock);
	std::string line(text);
	EXPECT_NE(line.find("   16384 "), std::string::npos) << line;
	EXPECT_NE(line.find(" pages=3 vmalloc\n"), std::string::npos) << line;
	vfree(p);
}

} // namespace
