// The generic radix tree: growth, holes, iteration, preallocation and
// concurrent allocation of the same pages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"

// The page allocator, from the host heap with the shared failure
// injection.
namespace {
std::atomic<long> pages_live{0};
}

extern "C" unsigned long __get_free_pages(unsigned int gfp, unsigned int order)
{
	(void)gfp;
	if (host::should_fail_alloc())
		return 0;
	void *p = aligned_alloc(4096UL << order, 4096UL << order);
	if (p) {
		memset(p, 0, 4096UL << order);
		pages_live++;
	}
	return (unsigned long)p;
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	(void)order;
	if (addr) {
		pages_live--;
		free((void *)addr);
	}
}

#include "kernel_names.h"

#include <orvek/generic-radix-tree.h>

namespace {

struct odd {
	u32 a, b, c; // 12 bytes: 341 per page, 4 bytes left over
};

unsigned int depth(const struct __genradix *r)
{
	return (unsigned int)((unsigned long)r->root & 7);
}

void *node(const struct __genradix *r)
{
	return (void *)((unsigned long)r->root & ~7UL);
}

TEST(Genradix, GrowsOnDemandAndKeepsAddresses)
{
	GENRADIX(u64) r;
	genradix_init(&r);
	for (size_t i : {0UL, 1UL, 511UL, 1UL << 40, ~0UL >> 3})
		EXPECT_EQ(genradix_ptr(&r, i), nullptr);

	u64 *first = genradix_ptr_alloc(&r, 0, GFP_KERNEL);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(depth(&r.tree), 0U);
	EXPECT_EQ(node(&r.tree), (void *)first);
	*first = 42;

	// Offset 4096 needs depth 1; the old leaf becomes child 0.
	u64 *second = genradix_ptr_alloc(&r, 512, GFP_KERNEL);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(depth(&r.tree), 1U);
	EXPECT_EQ(genradix_ptr(&r, 0), first);
	EXPECT_EQ(*first, 42U);
	EXPECT_EQ(*second, 0U);
	EXPECT_EQ(genradix_ptr(&r, 1024), nullptr);

	// The largest offsets need depth 6.
	u64 *top = genradix_ptr_alloc(&r, (~0UL >> 3), GFP_KERNEL);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(depth(&r.tree), 6U);
	EXPECT_EQ(genradix_ptr(&r, ~0UL >> 3), top);
	EXPECT_EQ(genradix_ptr(&r, 0), first);
	genradix_free(&r);
	EXPECT_EQ(r.tree.root, nullptr);
	EXPECT_EQ(pages_live.load(), 0);
}

TEST(Genradix, IteratorSkipsHoles)
{
	GENRADIX(struct odd) r;
	genradix_init(&r);
	constexpr size_t per_page = 4096 / sizeof(struct odd);
	std::vector<size_t> want = {3, 341, 342, per_page * 512 * 3 + 7, per_page * 512 * 700};
	for (size_t i : want) {
		struct odd *o = genradix_ptr_alloc(&r, i, GFP_KERNEL);
		ASSERT_NE(o, nullptr);
		o->a = (u32)i;
	}
	EXPECT_GE(depth(&r.tree), 2U);

	// Every object of every allocated page is visited, in order; the
	// untouched ones read as zero.
	std::vector<size_t> seen;
	struct genradix_iter iter;
	struct odd *o;
	genradix_for_each(&r, iter, o) {
		if (o->a)
			seen.push_back(iter.pos);
		ASSERT_EQ(o->a ? (size_t)o->a : iter.pos, iter.pos);
		ASSERT_EQ(o, genradix_ptr(&r, iter.pos));
	}
	EXPECT_EQ(seen, (std::vector<size_t>{3, 341, 342, per_page * 512 * 3 + 7, per_page * 512 * 700}));

	// Starting in a hole lands on the next allocated page.
	iter = genradix_iter_init(&r, per_page * 2);
	o = genradix_iter_peek(&iter, &r);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(iter.pos, per_page * 512 * 3);
	genradix_free(&r);
}

TEST(Genradix, IteratorStopsAtTheTop)
{
	struct __genradix r = {nullptr};
	ASSERT_NE(__genradix_ptr_alloc(&r, ~0UL - 4095, GFP_KERNEL), nullptr);
	struct genradix_iter iter = {~0UL - 4095, 0};
	EXPECT_NE(__genradix_iter_peek(&iter, &r, 1), nullptr);
	iter.offset = ~0UL - 8191;
	EXPECT_NE(__genradix_iter_peek(&iter, &r, 1), nullptr);
	EXPECT_EQ(iter.offset, ~0UL - 4095);
	iter = {SIZE_MAX, SIZE_MAX};
	EXPECT_EQ(__genradix_iter_peek(&iter, &r, 1), nullptr);
	__genradix_free(&r);

	// A hole running to the end of the space ends the iteration.
	ASSERT_NE(__genradix_ptr_alloc(&r, 1UL << 62, GFP_KERNEL), nullptr);
	iter = {(1UL << 62) + 4096, 0};
	EXPECT_EQ(__genradix_iter_peek(&iter, &r, 1), nullptr);
	EXPECT_EQ(iter.offset, SIZE_MAX);
	EXPECT_EQ(iter.pos, SIZE_MAX);
	__genradix_free(&r);
}

TEST(Genradix, PreallocAndFailure)
{
	GENRADIX(u32) r;
	genradix_init(&r);
	EXPECT_EQ(genradix_prealloc(&r, 0, GFP_KERNEL), 0);
	EXPECT_EQ(r.tree.root, nullptr);
	EXPECT_EQ(genradix_prealloc(&r, 3000, GFP_KERNEL), 0);
	for (size_t i = 0; i < 3000; i++)
		ASSERT_NE(genradix_ptr(&r, i), nullptr);
	EXPECT_EQ(pages_live.load(), 4); // three leaves and the root
	EXPECT_EQ(genradix_ptr(&r, 3072), nullptr);

	host::kmalloc_fail_nth(2);
	EXPECT_EQ(genradix_ptr_alloc(&r, 1UL << 30, GFP_KERNEL), nullptr);
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(genradix_ptr_alloc(&r, 5000, GFP_KERNEL) != nullptr, true);
	genradix_free(&r);
	EXPECT_EQ(pages_live.load(), 0);
}

TEST(Genradix, ConcurrentAllocationsLinkOnePage)
{
	for (int round = 0; round < 20; round++) {
		struct __genradix r = {nullptr};
		std::vector<std::thread> threads;
		std::vector<void *> got(4);
		for (int t = 0; t < 4; t++)
			threads.emplace_back([&, t] {
				got[t] = __genradix_ptr_alloc(&r, (size_t)round << 20, GFP_KERNEL);
			});
		for (auto &t : threads)
			t.join();
		for (int t = 1; t < 4; t++)
			ASSERT_EQ(got[t], got[0]);
		__genradix_free(&r);
		ASSERT_EQ(pages_live.load(), 0);
	}
}

} // namespace
