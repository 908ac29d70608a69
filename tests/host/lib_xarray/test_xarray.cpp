// The XArray's entry encoding and the edge cases of load, store, marks,
// search, ID allocation, ranges and multi-index entries.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_names.h"

#include <orvek/radix-tree.h>
#include <orvek/xarray.h>

#include "xa_support.h"

namespace {

class XArray : public ::testing::Test {
protected:
	struct xarray xa;
	void SetUp() override { xa_init(&xa); }
	void TearDown() override
	{
		EXPECT_EQ(xt::check_tree(&xa), "");
		xa_destroy(&xa);
		xt::drain_rcu();
	}
	struct xa_node *top() { return xa_is_node(xa.xa_head) ? xa_to_node(xa.xa_head) : nullptr; }
};

void *v(unsigned long n)
{
	return xa_mk_value(n);
}

TEST(XArrayEncoding, EntryClasses)
{
	EXPECT_EQ((unsigned long)xa_mk_value(5), 11UL);
	EXPECT_EQ(xa_to_value(xa_mk_value(LONG_MAX)), (unsigned long)LONG_MAX);
	EXPECT_EQ((unsigned long)XA_RETRY_ENTRY, 0x402UL);
	EXPECT_EQ((unsigned long)XA_ZERO_ENTRY, 0x406UL);
	EXPECT_EQ((unsigned long)xa_mk_sibling(62), 250UL);
	EXPECT_TRUE(xa_is_sibling(xa_mk_sibling(62)));
	EXPECT_FALSE(xa_is_sibling(XA_RETRY_ENTRY));
	EXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	EXPECT_TRUE(xa_is_advanced(xa_mk_sibling(3)));
	EXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	EXPECT_FALSE(xa_is_node(XA_ZERO_ENTRY));
	EXPECT_TRUE(xa_is_node((void *)4098UL));
	EXPECT_EQ((unsigned long)XA_ERROR(-4095), 0UL - 16378);
	EXPECT_TRUE(xa_is_err(XA_ERROR(-4095)));
	EXPECT_FALSE(xa_is_err((void *)(0UL - 16382)));
	EXPECT_EQ(xa_err(XA_ERROR(-12)), -12);
	EXPECT_EQ(xa_err(v(3)), 0);
	EXPECT_FALSE(xa_is_node(XA_ERROR(-12)) && !xa_is_err(XA_ERROR(-12)));
}

TEST_F(XArray, IndexZeroLivesInTheHead)
{
	EXPECT_EQ(xa_store(&xa, 0, v(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, v(1));
	EXPECT_EQ(xa_store(&xa, 1, v(2), GFP_KERNEL), nullptr);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 0);
	EXPECT_EQ(top()->count, 2);
	EXPECT_EQ(top()->nr_values, 2);
	EXPECT_EQ(top()->slots[0], v(1));
	EXPECT_EQ(xa_erase(&xa, 1), v(2));
	EXPECT_EQ(xa.xa_head, v(1)); // shrunk back
}

TEST_F(XArray, FirstNodeGetsTheSmallestCoveringShift)
{
	EXPECT_EQ(xa_store(&xa, 64, v(1), GFP_KERNEL), nullptr);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 6);
	EXPECT_EQ(top()->count, 1);
	EXPECT_TRUE(xa_is_node(top()->slots[1]));
	EXPECT_EQ(xa_load(&xa, 64), v(1));
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_load(&xa, 4096), nullptr);
	EXPECT_EQ(xa_load(&xa, ULONG_MAX), nullptr);
}

TEST_F(XArray, ZeroEntryNeverInTheHead)
{
	XA_STATE(xas, &xa, 0);
	xa_lock(&xa);
	xas_store(&xas, XA_ZERO_ENTRY);
	xa_unlock(&xa);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->slots[0], XA_ZERO_ENTRY);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_insert(&xa, 0, v(1), GFP_KERNEL), -EBUSY);
	// cmpxchg with old NULL does not match a zero entry.
	EXPECT_EQ(xa_cmpxchg(&xa, 0, nullptr, v(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(top()->slots[0], XA_ZERO_ENTRY);
	xa_release(&xa, 0);
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArray, EraseFreesEmptyAncestorsAndShrinks)
{
	ASSERT_EQ(xa_store(&xa, 0, v(0), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 1UL << 30, v(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(top()->shift, 30);
	EXPECT_EQ(xa_erase(&xa, 1UL << 30), v(1));
	EXPECT_EQ(xa.xa_head, v(0));
	EXPECT_EQ(xa_erase(&xa, 0), v(0));
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa_erase(&xa, 12345), nullptr);
}

TEST_F(XArray, AdvancedEntriesAreRefused)
{
	EXPECT_EQ(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL), XA_ERROR(-EINVAL));
	EXPECT_EQ(xa_cmpxchg(&xa, 1, nullptr, xa_mk_sibling(1), GFP_KERNEL), XA_ERROR(-EINVAL));
	EXPECT_EQ(xa_insert(&xa, 1, xa_mk_sibling(1), GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArray, FailedStoreLeavesTheArrayAsItWas)
{
	ASSERT_EQ(xa_store(&xa, 0, v(7), GFP_KERNEL), nullptr);
	for (unsigned long index : {1UL, 64UL, 1UL << 20, ULONG_MAX}) {
		{
			alloc_failure f;
			EXPECT_EQ(xa_store(&xa, index, v(8), GFP_KERNEL), XA_ERROR(-ENOMEM));
			EXPECT_EQ(xa_insert(&xa, index, v(8), GFP_KERNEL), -ENOMEM);
			EXPECT_EQ(xa_cmpxchg(&xa, index, nullptr, v(8), GFP_KERNEL), XA_ERROR(-ENOMEM));
		}
		EXPECT_EQ(xa.xa_head, v(7)) << index;
		EXPECT_EQ(xt::check_tree(&xa), "");
	}
	// A single failed allocation is absorbed by the retry.
	{
		XA_STATE(xas, &xa, 1UL << 40);
		xa_lock(&xa);
		xt::fail_allocs(true);
		xas_store(&xas, v(9));
		xt::fail_allocs(false);
		EXPECT_EQ(xas_error(&xas), -ENOMEM);
		xa_unlock(&xa);
		EXPECT_TRUE(xas_nomem(&xas, GFP_KERNEL));
		xa_lock(&xa);
		xas_store(&xas, v(9));
		xa_unlock(&xa);
		while (xas_nomem(&xas, GFP_KERNEL)) {
			xa_lock(&xa);
			xas_store(&xas, v(9));
			xa_unlock(&xa);
		}
		EXPECT_EQ(xas_error(&xas), 0);
		EXPECT_EQ(xa_load(&xa, 1UL << 40), v(9));
	}
}

TEST_F(XArray, NomemWithoutAnErrorFreesSpares)
{
	XA_STATE(xas, &xa, 5);
	xas_set_err(&xas, -ENOMEM);
	ASSERT_TRUE(xas_nomem(&xas, GFP_KERNEL));
	EXPECT_NE(xas.xa_alloc, nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	EXPECT_FALSE(xas_nomem(&xas, GFP_KERNEL));
	EXPECT_EQ(xas.xa_alloc, nullptr);
	xas_set_err(&xas, -ENOMEM);
	alloc_failure f;
	EXPECT_FALSE(xas_nomem(&xas, GFP_KERNEL));
	EXPECT_EQ(xas_error(&xas), -ENOMEM);
}


// ---------------------------------------------------------------------------
// Marks and search.

TEST_F(XArray, MarksPropagateToTheSummaryAndBack)
{
	ASSERT_EQ(xa_store(&xa, 5, v(5), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 1000, v(1000), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 1000, XA_MARK_1);
	xa_set_mark(&xa, 1000, XA_MARK_1); // already set: nothing changes
	xa_set_mark(&xa, 7, XA_MARK_1);	   // no entry: ignored
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_TRUE(xa_get_mark(&xa, 1000, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 5, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 7, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 1000, XA_MARK_2));
	EXPECT_EQ(top()->marks[XA_MARK_1][0], 1UL << (1000 >> 6));
	EXPECT_EQ(xt::check_tree(&xa), "");
	xa_set_mark(&xa, 5, XA_MARK_1);
	xa_clear_mark(&xa, 1000, XA_MARK_1);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	xa_clear_mark(&xa, 5, XA_MARK_1);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	EXPECT_EQ(top()->marks[XA_MARK_1][0], 0UL);
	// Erasing clears the marks before the slot empties.
	xa_set_mark(&xa, 5, XA_MARK_0);
	xa_erase(&xa, 5);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0));
}

TEST_F(XArray, FindFiltersAndSkipsZeroEntries)
{
	ASSERT_EQ(xa_reserve(&xa, 3, GFP_KERNEL), 0);
	xa_store(&xa, 10, v(10), GFP_KERNEL);
	xa_store(&xa, 300, v(300), GFP_KERNEL);
	xa_set_mark(&xa, 300, XA_MARK_2);

	struct {
		unsigned long start, max;
		xa_mark_t filter;
		void *entry;
		unsigned long index;
	} cases[] = {
		{0, ULONG_MAX, XA_PRESENT, v(10), 10},	 {0, ULONG_MAX, 3, v(10), 10},
		{0, ULONG_MAX, XA_MARK_2, v(300), 300},	 {11, ULONG_MAX, XA_PRESENT, v(300), 300},
		{11, 299, XA_PRESENT, nullptr, 11},	 {0, ULONG_MAX, XA_MARK_0, nullptr, 0},
		{301, ULONG_MAX, XA_PRESENT, nullptr, 301}, {300, 300, XA_MARK_2, v(300), 300},
	};
	for (auto &c : cases) {
		unsigned long index = c.start;
		EXPECT_EQ(xa_find(&xa, &index, c.max, c.filter), c.entry) << c.start << " " << c.filter;
		EXPECT_EQ(index, c.index) << c.start << " " << c.filter;
	}
	unsigned long index = 10;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), v(300));
	EXPECT_EQ(index, 300UL);
	index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	EXPECT_EQ(index, ULONG_MAX);
}

TEST_F(XArray, SearchesNeverWrapPastTheTop)
{
	xa_store(&xa, 0, v(0), GFP_KERNEL);
	xa_store(&xa, 1UL << 62, v(1), GFP_KERNEL);
	xa_store(&xa, ULONG_MAX, v(2), GFP_KERNEL);
	xa_set_mark(&xa, 0, XA_MARK_0);
	xa_set_mark(&xa, 1UL << 62, XA_MARK_0);
	unsigned long index = (1UL << 62) + 1;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_MARK_0), nullptr);
	index = ULONG_MAX - 5;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX - 1, XA_PRESENT), nullptr);
	index = 1;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), v(1));
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), v(2));
	EXPECT_EQ(index, ULONG_MAX);

	XA_STATE(xas, &xa, (1UL << 62) + 1);
	rcu_read_lock();
	EXPECT_EQ(xas_find_marked(&xas, ULONG_MAX, XA_MARK_0), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	rcu_read_unlock();

	// Pausing after the entry at the largest index ends the walk.
	std::vector<unsigned long> seen;
	XA_STATE(it, &xa, 0);
	void *entry;
	rcu_read_lock();
	xas_for_each(&it, entry, ULONG_MAX) {
		seen.push_back(it.xa_index);
		xas_pause(&it);
	}
	rcu_read_unlock();
	EXPECT_EQ(seen, (std::vector<unsigned long>{0, 1UL << 62, ULONG_MAX}));
	EXPECT_EQ(it.xa_node, XAS_BOUNDS);
}

TEST_F(XArray, ExtractAndStepping)
{
	for (unsigned long i = 60; i < 70; i += 3)
		xa_store(&xa, i, v(i), GFP_KERNEL);
	xa_set_mark(&xa, 66, XA_MARK_1);
	void *dst[8] = {};
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 0, XA_PRESENT), 0U);
	EXPECT_EQ(dst[0], nullptr);
	EXPECT_EQ(xa_extract(&xa, dst, 61, ULONG_MAX, 8, XA_PRESENT), 3U);
	EXPECT_EQ(dst[0], v(63));
	EXPECT_EQ(dst[2], v(69));
	EXPECT_EQ(xa_extract(&xa, dst, 0, 65, 8, XA_PRESENT), 2U);
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 8, XA_MARK_1), 1U);
	EXPECT_EQ(dst[0], v(66));

	// Stepping crosses the leaf boundary both ways.
	XA_STATE(xas, &xa, 62);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), nullptr);
	EXPECT_EQ(xas_next(&xas), v(63));
	EXPECT_EQ(xas_next(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, 64UL);
	EXPECT_EQ(xas_next(&xas), nullptr);
	EXPECT_EQ(xas_next(&xas), v(66));
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas_prev(&xas), v(63));
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, 62UL);
	rcu_read_unlock();
}

TEST_F(XArray, DestroyEmptiesAndLeavesTheArrayUsable)
{
	for (unsigned long i = 0; i < 5000; i += 7)
		xa_store(&xa, i, v(i), GFP_KERNEL);
	xa_set_mark(&xa, 14, XA_MARK_2);
	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	EXPECT_EQ(xa_load(&xa, 14), nullptr);
	EXPECT_EQ(xa_store(&xa, 14, v(1), GFP_KERNEL), nullptr);

	struct xarray ids;
	xa_init_flags(&ids, XA_FLAGS_ALLOC);
	u32 id;
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(xa_alloc(&ids, &id, v(1), xa_limit_32b, GFP_KERNEL), 0);
	xa_destroy(&ids);
	EXPECT_TRUE(xa_marked(&ids, XA_FREE_MARK));
	ASSERT_EQ(xa_alloc(&ids, &id, v(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0U);
	xa_destroy(&ids);
}

// ---------------------------------------------------------------------------
// ID allocation.

TEST(XArrayAlloc, FirstIdsAndExhaustion)
{
	DEFINE_XARRAY_ALLOC(a0);
	DEFINE_XARRAY_ALLOC1(a1);
	u32 id = 99;

	ASSERT_EQ(xa_alloc(&a0, &id, v(0), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0U);
	EXPECT_EQ(a0.xa_head, v(0));
	ASSERT_EQ(xa_alloc(&a0, &id, v(1), XA_LIMIT(1, 100), GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	ASSERT_EQ(xa_alloc(&a1, &id, v(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	EXPECT_TRUE(xa_is_node(a1.xa_head));

	// A range with every ID in use: -EBUSY and *id untouched.
	for (u32 i = 2; i <= 5; i++) {
		ASSERT_EQ(xa_alloc(&a0, &id, nullptr, XA_LIMIT(2, 5), GFP_KERNEL), 0);
		EXPECT_EQ(id, i);
	}
	id = 77;
	EXPECT_EQ(xa_alloc(&a0, &id, v(9), XA_LIMIT(2, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(id, 77U);
	EXPECT_EQ(xa_alloc(&a0, &id, v(9), XA_LIMIT(9, 8), GFP_KERNEL), -EBUSY);
	// NULL was stored as the zero entry: the ID stays allocated but reads
	// as NULL; erasing frees it.
	EXPECT_EQ(xa_load(&a0, 3), nullptr);
	EXPECT_EQ(xa_store(&a0, 4, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_alloc(&a0, &id, v(9), XA_LIMIT(2, 5), GFP_KERNEL), -EBUSY);
	xa_erase(&a0, 4);
	ASSERT_EQ(xa_alloc(&a0, &id, v(9), XA_LIMIT(2, 5), GFP_KERNEL), 0);
	EXPECT_EQ(id, 4U);
	// Not a free-tracking array, or an advanced entry: -EINVAL.
	DEFINE_XARRAY(plain);
	EXPECT_EQ(xa_alloc(&plain, &id, v(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_alloc(&a0, &id, XA_RETRY_ENTRY, xa_limit_32b, GFP_KERNEL), -EINVAL);
	// Memory failure: -ENOMEM and nothing allocated.
	{
		alloc_failure f;
		EXPECT_EQ(xa_alloc(&a0, &id, v(1), XA_LIMIT(5000, 6000), GFP_KERNEL), -ENOMEM);
	}
	EXPECT_EQ(xt::check_tree(&a0), "");
	EXPECT_EQ(xt::check_tree(&a1), "");
	ASSERT_EQ(xa_alloc(&a0, &id, v(1), XA_LIMIT(5000, 6000), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5000U);
	xa_destroy(&a0);
	xa_destroy(&a1);
	xt::drain_rcu();
}

TEST(XArrayAlloc, CyclicWrapsAndReportsIt)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0;

	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, v(1), XA_LIMIT(1, 10), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, v(2), XA_LIMIT(1, 10), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2U);
	xa_erase(&xa, 1);
	next = 11; // beyond every free ID: wraps to the lowest free one
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, v(3), XA_LIMIT(1, 10), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 1U);
	EXPECT_EQ(next, 2U);

	next = 0xfffffffe;
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, v(4), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xfffffffeU);
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, v(5), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xffffffffU);
	EXPECT_EQ(next, 0U);
	EXPECT_TRUE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, v(6), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0U);
	EXPECT_FALSE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, v(7), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3U);
	EXPECT_EQ(xt::check_tree(&xa), "");
	xa_destroy(&xa);
	xt::drain_rcu();
}

// ---------------------------------------------------------------------------
// Ranges and multi-index entries.

TEST_F(XArray, StoreRangeUsesTheLargestBlocks)
{
	ASSERT_EQ(xa_store_range(&xa, 0, 4095, v(1), GFP_KERNEL), nullptr);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 12);
	EXPECT_EQ(top()->count, 1);
	EXPECT_EQ(top()->slots[0], v(1));
	EXPECT_EQ(xa_load(&xa, 4095), v(1));
	EXPECT_EQ(xa_load(&xa, 4096), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 77), 12);
	ASSERT_EQ(xa_store_range(&xa, 0, 4095, nullptr, GFP_KERNEL), nullptr);
	EXPECT_TRUE(xa_empty(&xa));

	ASSERT_EQ(xa_store_range(&xa, 1, 64, v(2), GFP_KERNEL), nullptr);
	struct xa_node *leaf = xa_to_node(top()->slots[0]);
	EXPECT_EQ(leaf->slots[0], nullptr);
	EXPECT_EQ(leaf->slots[1], v(2));
	for (unsigned int i = 2; i < 64; i++)
		ASSERT_EQ(leaf->slots[i], xa_mk_sibling(1)) << i;
	EXPECT_EQ(leaf->count, 63);
	EXPECT_EQ(leaf->nr_values, 63);
	EXPECT_EQ(xa_to_node(top()->slots[1])->slots[0], v(2));
	EXPECT_EQ(xa_to_node(top()->slots[1])->count, 1);

	EXPECT_EQ(xa_store_range(&xa, 9, 8, v(3), GFP_KERNEL), XA_ERROR(-EINVAL));
	EXPECT_EQ(xa_store_range(&xa, 9, 10, XA_ZERO_ENTRY, GFP_KERNEL), XA_ERROR(-EINVAL));
}

TEST_F(XArray, StoreRangeReachingTheTopStopsThere)
{
	xa_store(&xa, 5, v(5), GFP_KERNEL);
	ASSERT_EQ(xa_store_range(&xa, ULONG_MAX - 100, ULONG_MAX, v(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, ULONG_MAX), v(1));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 100), v(1));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 101), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_load(&xa, 5), v(5));
	EXPECT_EQ(xt::check_tree(&xa), "");

	// The whole index space is one entry at the top level.
	ASSERT_EQ(xa_store_range(&xa, 0, ULONG_MAX, v(2), GFP_KERNEL), nullptr);
	for (unsigned long i : {0UL, 5UL, 1UL << 40, ULONG_MAX})
		EXPECT_EQ(xa_load(&xa, i), v(2)) << i;
	EXPECT_EQ(xa_get_order(&xa, 1234), 64);
	EXPECT_EQ(xt::check_tree(&xa), "");
	ASSERT_EQ(xa_store_range(&xa, 0, ULONG_MAX, nullptr, GFP_KERNEL), nullptr);
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArray, MultiIndexEntries)
{
	XA_STATE_ORDER(xas, &xa, 1000, 9);
	xa_lock(&xa);
	xas_store(&xas, v(9));
	xa_unlock(&xa);
	ASSERT_EQ(xas_error(&xas), 0);
	for (unsigned long i : {512UL, 700UL, 1023UL})
		EXPECT_EQ(xa_get_order(&xa, i), 9) << i;
	EXPECT_EQ(xa_get_order(&xa, 1024), 0);
	EXPECT_EQ(xa_load(&xa, 511), nullptr);
	EXPECT_EQ(xa_load(&xa, 1024), nullptr);
	xa_set_mark(&xa, 600, XA_MARK_1);
	EXPECT_TRUE(xa_get_mark(&xa, 1023, XA_MARK_1));

	// An index inside the entry finds it once; after it comes the next.
	xa_store(&xa, 2000, v(2), GFP_KERNEL);
	unsigned long index = 700;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), v(2));
	EXPECT_EQ(index, 2000UL);
	index = 700;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), nullptr);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_MARK_1), v(9));
	EXPECT_EQ(index, 512UL);

	// A conflict search sees the entry from any range overlapping it.
	XA_STATE_ORDER(big, &xa, 0, 12);
	void *entry;
	int conflicts = 0;
	xa_lock(&xa);
	xas_for_each_conflict(&big, entry) conflicts++;
	xa_unlock(&xa);
	EXPECT_EQ(conflicts, 2);

	// A single-index store inside replaces the whole entry.
	EXPECT_EQ(xa_store(&xa, 800, v(8), GFP_KERNEL), v(9));
	EXPECT_EQ(xa_load(&xa, 512), v(8));
	EXPECT_TRUE(xa_get_mark(&xa, 512, XA_MARK_1));
	EXPECT_EQ(xa_erase(&xa, 513), v(8));
	EXPECT_EQ(xa_load(&xa, 1000), nullptr);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
}

TEST_F(XArray, SplitKeepsEntryAndMarks)
{
	struct {
		unsigned int from, to;
	} cases[] = {{9, 0}, {8, 2}, {8, 6}, {7, 3}, {6, 0}, {3, 1}};
	for (auto &c : cases) {
		unsigned long base = 4096;
		XA_STATE_ORDER(store, &xa, base, c.from);
		xa_lock(&xa);
		xas_store(&store, v(c.from));
		xa_unlock(&xa);
		ASSERT_EQ(xas_error(&store), 0);
		xa_set_mark(&xa, base, XA_MARK_2);

		XA_STATE_ORDER(xas, &xa, base, c.to);
		xas_split_alloc(&xas, v(c.to), c.from, GFP_KERNEL);
		ASSERT_EQ(xas_error(&xas), 0);
		xa_lock(&xa);
		xas_split(&xas, v(c.to), c.from);
		xa_unlock(&xa);
		xas_destroy(&xas);
		EXPECT_EQ(xt::check_tree(&xa), "") << c.from << "->" << c.to;
		for (unsigned long i = base; i < base + (1UL << c.from); i += 1UL << c.to) {
			EXPECT_EQ(xa_load(&xa, i), v(c.to)) << c.from << "->" << c.to << " " << i;
			EXPECT_EQ(xa_get_order(&xa, i + (1UL << c.to) - 1), (int)c.to) << i;
			EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_2)) << i;
		}
		EXPECT_EQ(xa_load(&xa, base + (1UL << c.from)), nullptr);
		unsigned long index = base, n = 0;
		void *entry;
		xa_for_each_marked(&xa, index, entry, XA_MARK_2) n++;
		EXPECT_EQ(n, 1UL << (c.from - c.to));
		xa_destroy(&xa);
	}

	// An entry in the head: nothing to split. Two levels: refused.
	xa_store(&xa, 0, v(1), GFP_KERNEL);
	XA_STATE(head, &xa, 0);
	xa_lock(&xa);
	xas_split(&head, v(2), 6);
	xa_unlock(&xa);
	EXPECT_EQ(xa_load(&xa, 0), v(1));
	XA_STATE(two, &xa, 0);
	xas_split_alloc(&two, v(2), 12, GFP_KERNEL);
	EXPECT_EQ(xas_error(&two), -ENOMEM);
	EXPECT_EQ(two.xa_alloc, nullptr);
	{
		XA_STATE_ORDER(fail, &xa, 0, 0);
		alloc_failure f;
		xas_split_alloc(&fail, v(2), 9, GFP_KERNEL);
		EXPECT_EQ(xas_error(&fail), -ENOMEM);
		EXPECT_EQ(fail.xa_alloc, nullptr);
	}
}

TEST_F(XArray, CreateRangeMakesLaterStoresInfallible)
{
	XA_STATE_ORDER(xas, &xa, 1UL << 20, 9);
	xa_lock(&xa);
	xas_create_range(&xas);
	xa_unlock(&xa);
	ASSERT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xas.xa_index, 1UL << 20);
	EXPECT_EQ(xas.xa_shift, 6);
	EXPECT_EQ(xas.xa_sibs, 7);
	alloc_failure f;
	for (unsigned long i = 1UL << 20; i < (1UL << 20) + 512; i++)
		ASSERT_EQ(xa_store(&xa, i, v(i), GFP_NOWAIT), nullptr) << i;
}

int updates;
void count_update(struct xa_node *node)
{
	(void)node;
	updates++;
}

TEST_F(XArray, DeleteNodeRemovesAnEmptiedLeaf)
{
	for (unsigned long i = 128; i < 140; i++)
		xa_store(&xa, i, v(i), GFP_KERNEL);
	xa_store(&xa, 5, v(5), GFP_KERNEL);
	struct xa_node *leaf = xa_to_node(top()->slots[2]);
	updates = 0;
	xa_lock(&xa);
	xa_delete_node(leaf, count_update);
	xa_unlock(&xa);
	EXPECT_GT(updates, 0);
	EXPECT_EQ(xa_load(&xa, 130), nullptr);
	EXPECT_EQ(xa_load(&xa, 5), v(5));
	EXPECT_EQ(xt::check_tree(&xa), "");
}

} // namespace
