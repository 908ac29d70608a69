// kmalloc size classes and kinds, round-up, ksize, krealloc, large
// allocations, merging decisions and the user-copy window of slab objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"

namespace {

class Kmalloc : public testing::Test {
protected:
	void SetUp() override { slabtest::boot(); }
};

TEST_F(Kmalloc, SizeClasses)
{
	const struct {
		size_t size;
		unsigned int class_size;
		const char *name;
	} cases[] = {
		{1, 8, "kmalloc-8"},	     {8, 8, "kmalloc-8"},	{9, 16, "kmalloc-16"},
		{64, 64, "kmalloc-64"},	     {65, 96, "kmalloc-96"},	{96, 96, "kmalloc-96"},
		{97, 128, "kmalloc-128"},    {128, 128, "kmalloc-128"}, {129, 192, "kmalloc-192"},
		{192, 192, "kmalloc-192"},   {193, 256, "kmalloc-256"}, {1000, 1024, "kmalloc-1k"},
		{8192, 8192, "kmalloc-8k"},
	};
	for (const auto &c : cases) {
		struct kmem_cache *s = kmalloc_slab(c.size, GFP_KERNEL);
		ASSERT_NE(s, nullptr) << c.size;
		EXPECT_EQ(s->object_size, c.class_size) << c.size;
		EXPECT_STREQ(s->name, c.name) << c.size;
	}
	EXPECT_EQ(kmalloc_slab(0, GFP_KERNEL), (struct kmem_cache *)ZERO_SIZE_PTR);
	EXPECT_EQ(kmalloc_slab(8193, GFP_KERNEL), nullptr);
}

TEST_F(Kmalloc, KindFromGfpBits)
{
	const struct {
		gfp_t flags;
		const char *name;
	} cases[] = {
		{GFP_KERNEL, "kmalloc-128"},
		{GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-128"},
		{GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, "kmalloc-rcl-128"},
		{GFP_DMA | __GFP_ACCOUNT, "dma-kmalloc-128"},
		{GFP_DMA | __GFP_RECLAIMABLE, "dma-kmalloc-128"},
		// Accounting is off: the accounted kind shares the normal caches.
		{GFP_KERNEL_ACCOUNT, "kmalloc-128"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(kmalloc_slab(100, c.flags)->name, c.name) << std::hex << c.flags;
	EXPECT_TRUE(kmalloc_slab(100, __GFP_RECLAIMABLE)->flags & SLAB_RECLAIM_ACCOUNT);
	EXPECT_TRUE(kmalloc_slab(100, GFP_DMA)->flags & SLAB_CACHE_DMA);
}

TEST_F(Kmalloc, SizeRoundup)
{
	const struct {
		size_t in, out;
	} cases[] = {{0, 0}, {1, 8}, {100, 128}, {192, 192}, {5000, 8192}, {8192, 8192}, {8193, 16384}, {9000, 16384},
		     {SIZE_MAX, SIZE_MAX}};
	for (const auto &c : cases)
		EXPECT_EQ(kmalloc_size_roundup(c.in), c.out) << c.in;
}

TEST_F(Kmalloc, ZeroSizeAndKsize)
{
	void *z = kmalloc(0, GFP_KERNEL);
	EXPECT_EQ(z, ZERO_SIZE_PTR);
	EXPECT_EQ(ksize(z), 0u);
	kfree(z);
	kfree(nullptr);

	void *p = kmalloc(100, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(ksize(p), 128u);
	kfree(p);
}

TEST_F(Kmalloc, KreallocKeepsOrMoves)
{
	char *p = (char *)kmalloc(100, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 128; i++)
		p[i] = (char)i;
	char *q = (char *)krealloc(p, 120, GFP_KERNEL);
	EXPECT_EQ(q, p) << "fits the 128-byte class";
	char *r = (char *)krealloc(q, 200, GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(r, q);
	for (int i = 0; i < 128; i++)
		ASSERT_EQ(r[i], (char)i);
	char *s = (char *)krealloc(r, 10, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(s, r) << "shrinking keeps the block";
	for (int i = 10; i < 256; i++)
		ASSERT_EQ(s[i], 0) << "tail cleared with __GFP_ZERO";
	EXPECT_EQ(krealloc(s, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	void *n = krealloc(nullptr, 50, GFP_KERNEL);
	EXPECT_EQ(ksize(n), 64u);
	kfree(n);
}

TEST_F(Kmalloc, LargeAllocations)
{
	long before_stat = slabtest::slab_unreclaimable();
	unsigned long before_free = slabtest::free_pages();
	char *p = (char *)kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(ksize(p), 16384u) << "order 2";
	EXPECT_EQ(slabtest::free_pages(), before_free - 4);
	EXPECT_EQ(slabtest::slab_unreclaimable(), before_stat + 16384);
	memset(p, 0x11, 16384);
	kfree(p + 5000); // a pointer inside the block frees all of it
	EXPECT_EQ(slabtest::free_pages(), before_free);
	EXPECT_EQ(slabtest::slab_unreclaimable(), before_stat);

	EXPECT_EQ(kmalloc(64UL << 20, GFP_KERNEL | __GFP_NOWARN), nullptr) << "beyond the largest order";
}

TEST_F(Kmalloc, ZeroedAllocationsInEveryClass)
{
	for (size_t size = 8; size <= 8192; size = size * 3 / 2 + 1) {
		for (gfp_t kind : {GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE, GFP_DMA}) {
			unsigned char *p = (unsigned char *)kmalloc(size, kind);
			ASSERT_NE(p, nullptr);
			memset(p, 0xa7, size);
			kfree(p);
			p = (unsigned char *)kmalloc(size, kind | __GFP_ZERO);
			ASSERT_NE(p, nullptr);
			for (size_t i = 0; i < size; i++)
				ASSERT_EQ(p[i], 0) << size << " at " << i;
			kfree(p);
		}
	}
}

TEST_F(Kmalloc, MergeDecisions)
{
	struct kmem_cache *a = kmem_cache_create("merge-104", 104, 0, 0, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(find_mergeable(100, 8, 0, "x", nullptr), a) << "104-byte slot takes 100 (rounded to 104)";
	EXPECT_EQ(find_mergeable(100, 8, SLAB_RECLAIM_ACCOUNT, "x", nullptr), nullptr) << "merge-same bits differ";
	EXPECT_EQ(find_mergeable(100, 8, SLAB_POISON, "x", nullptr), nullptr);
	EXPECT_EQ(find_mergeable(100, 8, 0, "x", [](void *) {}), nullptr) << "constructors never merge";

	struct kmem_cache *b = kmem_cache_create("merge-100", 100, 0, 0, nullptr);
	EXPECT_EQ(b, a) << "a second creator shares the cache";
	EXPECT_EQ(a->refcount, 2);
	kmem_cache_destroy(b);
	EXPECT_EQ(a->refcount, 1);
	void *o = kmem_cache_alloc(a, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	kmem_cache_free(a, o);
	kmem_cache_destroy(a);

	struct kmem_cache *c = kmem_cache_create("merge-112", 112, 0, 0, nullptr);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->size, 112u);
	EXPECT_EQ(find_mergeable(100, 8, 0, "x", nullptr), nullptr) << "slot 8 or more bytes larger";
	kmem_cache_destroy(c);

	struct kmem_cache *d = kmem_cache_create("merge-72", 72, 0, 0, nullptr);
	struct kmem_cache *e = kmem_cache_create("merge-64", 64, 0, 0, nullptr);
	EXPECT_EQ(find_mergeable(56, 64, 0, "x", nullptr), e) << "alignment 64 rounds 56 up to 64";
	kmem_cache_destroy(e);
	EXPECT_EQ(find_mergeable(56, 64, 0, "x", nullptr), nullptr) << "a 72-byte slot is not a multiple of 64";
	kmem_cache_destroy(d);

	slab_nomerge = true;
	struct kmem_cache *f = kmem_cache_create("nomerge-a", 48, 0, 0, nullptr);
	struct kmem_cache *g = kmem_cache_create("nomerge-b", 48, 0, 0, nullptr);
	EXPECT_NE(f, g);
	slab_nomerge = false;
	kmem_cache_destroy(f);
	kmem_cache_destroy(g);
}

TEST_F(Kmalloc, CreationChecks)
{
	host::printk_clear();
	EXPECT_EQ(kmem_cache_create("bad-flags", 64, 0, SLAB_KMALLOC, nullptr), nullptr);
	EXPECT_NE(host::printk_log().find("kmem_cache_create_usercopy(bad-flags) failed with error -22"),
		  std::string::npos)
		<< host::printk_log();

	struct kmem_cache *s = kmem_cache_create_usercopy("bad-window", 64, 0, 0, 60, 16, nullptr);
	ASSERT_NE(s, nullptr) << "a bad window is cleared, not an error";
	EXPECT_EQ(s->usersize, 0u);
	kmem_cache_destroy(s);
	kmem_cache_destroy(nullptr);
}

TEST_F(Kmalloc, UserCopyWindowOfKmallocObject)
{
	char *p = (char *)kmalloc(128, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	struct slab *slab = virt_to_slab(p);
	__check_heap_object(p + 120, 8, slab, true);
	__check_heap_object(p, 128, slab, false);
	EXPECT_DEATH(__check_heap_object(p + 120, 9, slab, true),
		     "usercopy: Kernel memory exposure attempt detected from ZARO object 'kmalloc-128' \\(offset 120, size 9\\)!");
	kfree(p);
}

TEST_F(Kmalloc, UserCopyWindowOfCache)
{
	struct kmem_cache *s = kmem_cache_create_usercopy("window", 64, 0, 0, 16, 32, nullptr);
	ASSERT_NE(s, nullptr);
	char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
	struct slab *slab = virt_to_slab(p);
	__check_heap_object(p + 16, 32, slab, false);
	__check_heap_object(p + 40, 8, slab, false);
	EXPECT_DEATH(__check_heap_object(p + 8, 8, slab, false), "overwrite attempt detected to ZARO object 'window'");
	EXPECT_DEATH(__check_heap_object(p + 40, 9, slab, false), "ZARO object 'window' \\(offset 40, size 9\\)");
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(Kmalloc, NonSlabPagesAndBadFlags)
{
	unsigned long free_before = slabtest::free_pages();
	host::printk_clear();
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	kfree((char *)page_address(page) + 100);
	EXPECT_NE(host::printk_log().find("object pointer: 0x"), std::string::npos) << host::printk_log();
	EXPECT_EQ(slabtest::free_pages(), free_before) << "the page went back";
	host::printk_clear();
	page = alloc_pages(GFP_KERNEL, 0);
	kfree(page_address(page));
	EXPECT_EQ(host::printk_log().find("object pointer"), std::string::npos) << "warned once";

	host::printk_clear();
	void *p = kmalloc(20000, GFP_KERNEL | __GFP_HIGHMEM);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(host::printk_log().find("Unexpected gfp: 0x2 (__GFP_HIGHMEM). Fixing up to gfp: 0xcc0 (GFP_KERNEL). Fix your code!"),
		  std::string::npos)
		<< host::printk_log();
	kfree(p);
}

extern "C" void __check_object_size(const void *ptr, unsigned long n, bool to_user);

TEST_F(Kmalloc, ObjectSizeChecks)
{
	char *p = (char *)kmalloc(128, GFP_KERNEL);
	__check_object_size(p + 64, 64, true);
	__check_object_size(p, 0, true);
	EXPECT_DEATH(__check_object_size(p + 64, 65, true), "ZARO object 'kmalloc-128' \\(offset 64, size 65\\)");
	EXPECT_DEATH(__check_object_size((void *)8, 4, false), "overwrite attempt detected to null address \\(offset 8, size 4\\)");
	EXPECT_DEATH(__check_object_size((void *)~0UL, 2, true), "wrapped address \\(offset 0, size 1\\)");
	kfree(p);

	char *big = (char *)kmalloc(20000, GFP_KERNEL); // an order-3 block
	__check_object_size(big + 100, 32668, true);
	EXPECT_DEATH(__check_object_size(big + 100, 32669, true), "page alloc \\(offset 100, size 32669\\)");
	kfree(big);
}

} // namespace
