// The tree's entry points and the edge cases of the walk, the store paths,
// the free-range searches and the multi-node store paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "mt_check.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>

#include "../../../lib/maple_tree_internal.h"

namespace {

using mtt::val;

class tree_fixture : public ::testing::Test {
protected:
	void init(unsigned int flags) { mt_init_flags(&mt, flags); }
	void SetUp() override { init(0); }
	void TearDown() override
	{
		mtree_destroy(&mt);
		rcu_barrier();
	}
	void store(unsigned long first, unsigned long last, void *entry)
	{
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		m.store(first, last, entry);
	}
	void check()
	{
		ASSERT_EQ(mtt::validate(&mt), "");
		ASSERT_EQ(mtt::compare(&mt, m), "");
	}
	// Singles at 10 * i, i in [0, n).
	void fill(unsigned long n)
	{
		for (unsigned long i = 0; i < n; i++)
			store(10 * i, 10 * i, val(i + 1));
	}
	void *root() { return mt.ma_root; }
	// The last key of the first NULL range of at least two keys in a
	// leaf, or 0.
	unsigned long gap_end(const mtt::leaf_info &l)
	{
		for (unsigned long k = l.min; k < l.max; k++) {
			if (!m.load(k) && !m.load(k + 1) && m.load(k + 2))
				return k + 1;
		}
		return 0;
	}
	// Grows leaf `which` to 16 slots, one slot per store: a single at the
	// end of a NULL range splits it into a shorter NULL and the entry.
	void grow_leaf(size_t which)
	{
		for (;;) {
			auto ls = mtt::leaves(&mt);
			ASSERT_GT(ls.size(), which);
			if (ls[which].count >= 16)
				return;
			unsigned long k = gap_end(ls[which]);
			ASSERT_NE(k, 0UL);
			store(k, k, val(k));
		}
	}

	struct maple_tree mt;
	mtt::model m;
};

// ---------------------------------------------------------------------------
// The root word.

TEST_F(tree_fixture, EmptyTree)
{
	MA_STATE(mas, &mt, 5, 5);

	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	EXPECT_EQ(mtree_load(&mt, ULONG_MAX), nullptr);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0UL);
	EXPECT_EQ(mas.last, ULONG_MAX);
	EXPECT_EQ(mtree_erase(&mt, 3), nullptr);
	EXPECT_TRUE(mtree_empty(&mt));
}

TEST_F(tree_fixture, SingleEntryLivesInTheRootWord)
{
	void *p = val(7);

	store(0, 0, p);
	EXPECT_EQ(root(), p);
	EXPECT_EQ(mt_height(&mt), 0u);
	EXPECT_EQ(mtree_load(&mt, 0), p);
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);

	// NULL over [1, 5] of a tree holding only index 0 changes nothing.
	store(1, 5, nullptr);
	EXPECT_EQ(root(), p);

	// A range next to it needs a leaf.
	store(1, 5, val(8));
	EXPECT_TRUE(xa_is_node(root()));
	EXPECT_EQ(mt_height(&mt), 1u);
	check();

	// Back to nothing.
	store(0, ULONG_MAX, nullptr);
	EXPECT_TRUE(mtree_empty(&mt));
	EXPECT_EQ(mt_height(&mt), 0u);
}

TEST_F(tree_fixture, RootCasesThatNeedALeaf)
{
	struct {
		unsigned long first, last;
		void *entry;
	} cases[] = {
		{0, 5, val(1)},
		{3, 3, val(2)},
		{0, 0, xa_mk_internal(300)}, // low bits 2: would look internal
		{ULONG_MAX, ULONG_MAX, val(3)},
	};

	for (auto &c : cases) {
		mtree_destroy(&mt);
		m = mtt::model();
		init(0);
		store(c.first, c.last, c.entry);
		EXPECT_TRUE(xa_is_node(root())) << c.first << "-" << c.last;
		EXPECT_EQ(mtree_load(&mt, c.first), c.entry);
		check();
	}
}

TEST_F(tree_fixture, WholeKeySpace)
{
	fill(500);
	ASSERT_GT(mt_height(&mt), 1u);
	store(0, ULONG_MAX, val(99));
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(mtree_load(&mt, 12345), val(99));
	check();
	store(0, ULONG_MAX, nullptr);
	EXPECT_TRUE(mtree_empty(&mt));
}

// ---------------------------------------------------------------------------
// Walks and lookups.

TEST_F(tree_fixture, WalkReportsTheRangeOfANullGap)
{
	MA_STATE(mas, &mt, 25, 25);

	store(10, 19, val(1));
	store(40, 49, val(2));
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 20UL);
	EXPECT_EQ(mas.last, 39UL);
	mas_set(&mas, 15);
	EXPECT_EQ(mas_walk(&mas), val(1));
	EXPECT_EQ(mas.index, 10UL);
	EXPECT_EQ(mas.last, 19UL);
}

TEST_F(tree_fixture, MtFind)
{
	unsigned long index;

	store(10, 19, val(1));
	store(30, 30, XA_ZERO_ENTRY);
	store(50, ULONG_MAX, val(2));

	index = 100;
	EXPECT_EQ(mt_find(&mt, &index, 99), nullptr) << "index above max";
	EXPECT_EQ(index, 100UL);

	index = 0;
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), val(1));
	EXPECT_EQ(index, 20UL);
	// The zero entry is skipped, never returned.
	EXPECT_EQ(mt_find(&mt, &index, 40), nullptr);
	EXPECT_EQ(index, 20UL) << "untouched on failure";
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), val(2));
	EXPECT_EQ(index, 0UL) << "wrapped past the top";
	EXPECT_EQ(mt_find_after(&mt, &index, ULONG_MAX), nullptr);

	EXPECT_EQ(mt_next(&mt, 15, ULONG_MAX), XA_ZERO_ENTRY);
	EXPECT_EQ(mt_prev(&mt, 60, 0), XA_ZERO_ENTRY);
	EXPECT_EQ(mt_prev(&mt, 15, 0), nullptr);
}

TEST_F(tree_fixture, FindStopsAtMaxAndPauses)
{
	MA_STATE(mas, &mt, 0, 0);

	fill(100);
	rcu_read_lock();
	EXPECT_EQ(mas_find(&mas, 5), val(1));
	// Nothing more by 5: the cursor holds index = last = 5 and stays on
	// the leaf it examined, so the cursor still works backwards.
	EXPECT_EQ(mas_find(&mas, 5), nullptr);
	EXPECT_EQ(mas.index, 5UL);
	EXPECT_EQ(mas.last, 5UL);
	EXPECT_EQ(mas_find(&mas, 35), val(2));
	EXPECT_EQ(mas.index, 10UL);
	// A step with index already beyond its limit pauses the cursor.
	mas.index = 40;
	EXPECT_EQ(mas_find(&mas, 35), nullptr);
	EXPECT_EQ(mas.node, MAS_PAUSE);
	EXPECT_EQ(mas.index, 35UL);
	rcu_read_unlock();

	// Resuming after a pause continues just after the last range reported.
	mas_set(&mas, 200);
	rcu_read_lock();
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), val(21));
	mas_pause(&mas);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), val(22));
	rcu_read_unlock();
}

TEST_F(tree_fixture, PauseAtTheEdgesOfTheKeySpace)
{
	MA_STATE(mas, &mt, ULONG_MAX, ULONG_MAX);

	store(0, 5, val(1));
	store(ULONG_MAX - 5, ULONG_MAX, val(2));
	EXPECT_EQ(mas_walk(&mas), val(2));
	mas_pause(&mas);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), nullptr);
	EXPECT_EQ(mas.node, MAS_NONE);

	mas_set(&mas, 0);
	EXPECT_EQ(mas_walk(&mas), val(1));
	mas_pause(&mas);
	EXPECT_EQ(mas_find_rev(&mas, 0), nullptr);

	mas_set(&mas, 0);
	EXPECT_EQ(mas_prev(&mas, 0), nullptr);
	EXPECT_EQ(mas.node, MAS_NONE);
	EXPECT_EQ(mas.last, 0UL);
}

TEST_F(tree_fixture, IterationOverARootEntry)
{
	MA_STATE(mas, &mt, 0, 0);

	store(0, 0, val(5));
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), val(5));
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), nullptr);
	mas_set(&mas, 0);
	EXPECT_EQ(mas_next(&mas, ULONG_MAX), nullptr);
	mas_set(&mas, 10);
	EXPECT_EQ(mas_prev(&mas, 0), val(5));
	EXPECT_EQ(mas.index, 0UL);
	mas_set(&mas, 10);
	EXPECT_EQ(mas_prev(&mas, 1), nullptr) << "below min";
	mas_set(&mas, 10);
	EXPECT_EQ(mas_find_rev(&mas, 0), val(5)) << "the entry at 0 lies before 10";
	EXPECT_EQ(mas_find_rev(&mas, 0), nullptr);
}

TEST_F(tree_fixture, ZeroEntryReservesButReadsAsNull)
{
	MA_STATE(mas, &mt, 7, 7);

	store(5, 9, XA_ZERO_ENTRY);
	EXPECT_EQ(mtree_load(&mt, 7), nullptr);
	EXPECT_EQ(mas_walk(&mas), XA_ZERO_ENTRY);
	EXPECT_EQ(mtree_insert(&mt, 6, val(1), GFP_KERNEL), -EEXIST);
}

// ---------------------------------------------------------------------------
// Entry points and their errors.

TEST_F(tree_fixture, InsertErrors)
{
	ASSERT_EQ(mtree_insert(&mt, 10, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 10, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_load(&mt, 10), val(1));
	EXPECT_EQ(mtree_insert_range(&mt, 20, 19, val(2), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert_range(&mt, 5, 15, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 0, 0, val(2), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert_range(&mt, 0, 3, val(3), GFP_KERNEL), -EEXIST);
	// A NULL entry into a free range succeeds and changes nothing.
	EXPECT_EQ(mtree_insert_range(&mt, 30, 40, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert_range(&mt, 5, 15, nullptr, GFP_KERNEL), -EEXIST);
	m.store(10, 10, val(1));
	m.store(0, 0, val(2));
	check();
}

TEST_F(tree_fixture, InsertIntoASingleEntryRoot)
{
	ASSERT_EQ(mtree_insert(&mt, 0, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 0, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 1, 100, val(2), GFP_KERNEL), 0);
	m.store(0, 0, val(1));
	m.store(1, 100, val(2));
	check();
}

TEST_F(tree_fixture, AdvancedEntriesAreRefusedOnce)
{
	host::printk_clear();
	EXPECT_EQ(mtree_store_range(&mt, 1, 2, XA_RETRY_ENTRY, GFP_KERNEL), -EINVAL);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	host::printk_clear();
	EXPECT_EQ(mtree_store_range(&mt, 1, 2, xa_mk_internal(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert(&mt, 1, xa_mk_internal(3), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store_range(&mt, 9, 8, val(1), GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(mtree_empty(&mt));
	// The zero entry is not advanced.
	EXPECT_EQ(mtree_store(&mt, 1, XA_ZERO_ENTRY, GFP_KERNEL), 0);
}

TEST_F(tree_fixture, EraseRemovesTheWholeRange)
{
	fill(50);
	store(1000, 1999, val(100));
	EXPECT_EQ(mtree_erase(&mt, 1500), val(100));
	m.erase(1500);
	EXPECT_EQ(mtree_load(&mt, 1000), nullptr);
	EXPECT_EQ(mtree_erase(&mt, 1500), nullptr);
	EXPECT_EQ(mtree_erase(&mt, 5), nullptr);
	check();
}

TEST_F(tree_fixture, CursorStoreErrors)
{
	MA_STATE(mas, &mt, 9, 8);

	mtree_lock(&mt);
	EXPECT_EQ(mas_store_gfp(&mas, val(1), GFP_KERNEL), -EINVAL);
	mas_set_range(&mas, 9, 8);
	EXPECT_EQ(mas_store(&mas, val(1)), nullptr);
	EXPECT_TRUE(mas_is_err(&mas));
	mas_destroy(&mas);
	mtree_unlock(&mt);
	EXPECT_TRUE(mtree_empty(&mt));
}

TEST_F(tree_fixture, CursorStoreReturnsWhatHeldTheIndex)
{
	MA_STATE(mas, &mt, 0, 0);

	fill(200);
	mtree_lock(&mt);
	// A write over many leaves returns the entry that held index.
	mas_set_range(&mas, 500, 1500);
	EXPECT_EQ(mas_store(&mas, val(1000)), val(51));
	mas_destroy(&mas);
	mas_set_range(&mas, 1000, 1000);
	EXPECT_EQ(mas_erase(&mas), val(1000));
	mtree_unlock(&mt);
	m.store(500, 1500, nullptr);
	check();
}

// ---------------------------------------------------------------------------
// The store paths within a leaf.

TEST_F(tree_fixture, ExactOverwriteAllocatesNothing)
{
	for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_USE_RCU}) {
		MA_STATE(mas, &mt, 100, 109);

		mtree_destroy(&mt);
		init(flags);
		m = mtt::model();
		for (unsigned long i = 0; i < 100; i++)
			store(i * 10, i * 10 + 9, val(i));
		mtree_lock(&mt);
		host::kmalloc_fail_nth(1);
		EXPECT_EQ(mas_store(&mas, val(1000)), val(10));
		host::kmalloc_fail_nth(0);
		EXPECT_FALSE(mas_is_err(&mas));
		mas_destroy(&mas);
		mtree_unlock(&mt);
		m.store(100, 109, val(1000));
		check();
	}
}

TEST_F(tree_fixture, NullStoresMergeWithNeighbouringNulls)
{
	for (unsigned long i = 0; i < 12; i++)
		store(i * 10, i * 10 + 4, val(i));
	// Erasing between two NULL ranges leaves one NULL range.
	store(50, 54, nullptr);
	check();
	MA_STATE(mas, &mt, 52, 52);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 45UL);
	EXPECT_EQ(mas.last, 59UL);
	// Part of an entry next to a NULL range.
	store(62, 64, nullptr);
	store(70, 72, nullptr);
	check();
}

TEST_F(tree_fixture, AppendsInRcuModeReplaceTheLeaf)
{
	for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_USE_RCU}) {
		mtree_destroy(&mt);
		init(flags);
		m = mtt::model();
		store(0, 9, val(1));
		void *before = root();
		store(20, 29, val(2));
		if (flags)
			EXPECT_NE(root(), before) << "never rearranged in place under readers";
		else
			EXPECT_EQ(root(), before) << "appended in place";
		check();
	}
}

// ---------------------------------------------------------------------------
// Splits, pushes, rebalances and spanning stores.

TEST_F(tree_fixture, RootLeafSplitGrowsTheTree)
{
	for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_ALLOC_RANGE}) {
		mtree_destroy(&mt);
		init(flags);
		m = mtt::model();
		fill(8);
		EXPECT_EQ(mt_height(&mt), 1u);
		fill(9);
		EXPECT_EQ(mt_height(&mt), 2u);
		EXPECT_EQ(mte_node_type(mte_safe_root(root())), flags ? maple_arange_64 : maple_range_64);
		check();
	}
}

// Leaves of a tree filled with singles at 10 * i, in key order.
static std::vector<mtt::leaf_info> leaves_of(struct maple_tree *mt)
{
	return mtt::leaves(mt);
}

TEST_F(tree_fixture, FullLeafPushesIntoItsLeftSibling)
{
	fill(60);
	ASSERT_EQ(mt_height(&mt), 2u);
	// Earlier pushes left the first leaf nearly full: make room in it.
	for (unsigned long k : {20UL, 40UL}) {
		ASSERT_LT(k, leaves_of(&mt)[0].max);
		ASSERT_EQ(mtree_erase(&mt, k), m.erase(k));
	}
	grow_leaf(1);
	auto full = leaves_of(&mt);
	ASSERT_EQ(full[1].count, 16u);
	ASSERT_LT(full[0].count, 14u);

	// One more slot: pushed into the left sibling, so the parent does
	// not grow.
	unsigned long k = gap_end(full[1]);
	ASSERT_NE(k, 0UL);
	store(k, k, val(5000));
	auto after = leaves_of(&mt);
	EXPECT_EQ(after.size(), full.size());
	EXPECT_GT(after[0].count, full[0].count);
	EXPECT_EQ(mt_height(&mt), 2u);
	check();
}

TEST_F(tree_fixture, SpanningStoreOverTwoFullLeavesSplitsThreeWays)
{
	// Entries [10i, 10i + 1] with NULL ranges between them.
	for (unsigned long i = 0; i < 100; i++)
		store(10 * i, 10 * i + 1, val(i));
	grow_leaf(2);
	grow_leaf(1);
	auto ls = leaves_of(&mt);
	ASSERT_EQ(ls[1].count, 16u);
	ASSERT_EQ(ls[2].count, 16u);

	// Covers the end of leaf 1, keeping the head of its last entry, and
	// the start of leaf 2, keeping the tail of its first NULL range:
	// 15 + 1 + 1 + 16 = 33 slots need three leaves.
	unsigned long end = ls[1].max;
	ASSERT_NE(m.load(end), nullptr) << "a leaf never ends on NULL";
	ASSERT_NE(m.load(end - 1), nullptr);
	store(end, end + 1, val(9999));
	EXPECT_EQ(leaves_of(&mt).size(), ls.size() + 1);
	check();
}

TEST_F(tree_fixture, NullSpanningStoreAbsorbsTheFollowingNull)
{
	for (unsigned long i = 0; i < 300; i++)
		store(10 * i, 10 * i + 4, val(i));
	// Ends exactly at the end of an entry that a NULL range follows.
	store(1002, 2004, nullptr);
	check();
	MA_STATE(mas, &mt, 2004, 2004);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 1002UL);
	EXPECT_EQ(mas.last, 2009UL);
}

TEST_F(tree_fixture, ErasingMostOfALeafRebalances)
{
	fill(300);
	auto before = leaves_of(&mt);
	// Empty the second leaf one key at a time: each step stays valid.
	for (unsigned long k = before[1].min; k <= before[1].max; k++) {
		if (m.load(k)) {
			EXPECT_EQ(mtree_erase(&mt, k), m.erase(k));
			ASSERT_EQ(mtt::validate(&mt), "");
		}
	}
	EXPECT_LT(leaves_of(&mt).size(), before.size());
	// The last child of a parent rebalances with its left sibling.
	before = leaves_of(&mt);
	for (unsigned long k = before.back().min; k <= before.back().max && k < 3000; k++) {
		if (m.load(k)) {
			EXPECT_EQ(mtree_erase(&mt, k), m.erase(k));
			ASSERT_EQ(mtt::validate(&mt), "");
		}
	}
	check();
}

// Writes over exactly one subtree, or one key short of it at either end,
// leave too little at that level: the rebuild takes in a neighbour, also
// a cousin through the grandparent, from the right or the left.
TEST_F(tree_fixture, StoresOverWholeSubtrees)
{
	for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU}) {
		mtree_destroy(&mt);
		init(flags);
		m = mtt::model();
		fill(12000);
		ASSERT_GE(mt_height(&mt), 4u);
		for (int round = 0; round < 12; round++) {
			unsigned int depth = mt_height(&mt) - 1 - round % 2;
			auto nodes = mtt::nodes_at(&mt, depth);
			ASSERT_GE(nodes.size(), 2u);
			// First, last, and one in the middle of the key order.
			const mtt::leaf_info &n = nodes[round % 3 == 0 ? 0 : round % 3 == 1 ? nodes.size() - 1
											    : nodes.size() / 2];
			unsigned long first = n.min + (round % 4 == 1), last = n.max - (round % 4 == 2);
			if (last == ULONG_MAX)
				last = n.min + (n.max - n.min) / 2 + 5000;
			store(first, last, round % 2 ? nullptr : val(100000 + round));
			check();
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
}

// Erasing all but both ends of a tall tree shrinks it.
TEST_F(tree_fixture, EraseAlmostEverythingShrinksTheTree)
{
	for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU}) {
		mtree_destroy(&mt);
		init(flags);
		m = mtt::model();
		fill(5000);
		ASSERT_GE(mt_height(&mt), 3u);
		store(15, 49975, nullptr);
		check();
		EXPECT_EQ(mt_height(&mt), 1u);
		fill(3000);
		store(0, 29985, nullptr);
		check();
		store(ULONG_MAX - 1, ULONG_MAX, val(1));
		store(0, ULONG_MAX - 2, val(2));
		check();
	}
}

// ---------------------------------------------------------------------------
// Gaps and free-range search.

TEST_F(tree_fixture, GapsFollowErases)
{
	init(MT_FLAGS_ALLOC_RANGE);
	fill(400);
	store(2000, 2000, nullptr);
	check(); // the validator recomputes every gap and meta gap
	store(12345, 23456, nullptr);
	check();
	// The largest free range below the top one is the erased middle.
	MA_STATE(mas, &mt, 0, 0);
	mtree_lock(&mt);
	EXPECT_EQ(mas_empty_area(&mas, 0, 4000, 15), 0);
	EXPECT_EQ(mas.index, 1991UL);
	mtree_unlock(&mt);
}

TEST_F(tree_fixture, TrailingGapOfTheLastLeaf)
{
	MA_STATE(mas, &mt, 0, 0);

	init(MT_FLAGS_ALLOC_RANGE);
	store(0, 9, val(1));
	mtree_lock(&mt);
	mas_walk(&mas);
	EXPECT_EQ(mas_leaf_max_gap(&mas), ULONG_MAX - 9);
	mtree_unlock(&mt);
}

TEST_F(tree_fixture, EmptyAreaArguments)
{
	MA_STATE(mas, &mt, 0, 0);

	init(MT_FLAGS_ALLOC_RANGE);
	mtree_lock(&mt);
	EXPECT_EQ(mas_empty_area(&mas, 10, 10, 1), -EINVAL);
	EXPECT_EQ(mas_empty_area(&mas, 10, 20, 0), -EINVAL);
	EXPECT_EQ(mas_empty_area_rev(&mas, 10, 10, 1), -EINVAL);

	// Empty tree.
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 10, 100, 5), 0);
	EXPECT_EQ(mas.index, 10UL);
	EXPECT_EQ(mas.last, 14UL);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area_rev(&mas, 10, 100, 5), 0);
	EXPECT_EQ(mas.index, 96UL);
	EXPECT_EQ(mas.last, 100UL);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 10, 12, 5), -EBUSY) << "window too small";
	mtree_unlock(&mt);

	// Only index 0 in use.
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	mtree_lock(&mt);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 100, 5), 0);
	EXPECT_EQ(mas.index, 1UL);
	EXPECT_EQ(mas.last, 5UL);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 4, 5), -EBUSY);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area_rev(&mas, 0, 4, 5), -EBUSY);
	mtree_unlock(&mt);

	// No room.
	for (unsigned long i = 0; i < 100; i++)
		store(i * 10, i * 10 + 8, val(i));
	mtree_lock(&mt);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 900, 2), -EBUSY);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area_rev(&mas, 0, 900, 2), -EBUSY);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 900, 1), 0);
	EXPECT_EQ(mas.index, 9UL);
	mtree_unlock(&mt);
}

TEST_F(tree_fixture, SearchThenStoreThroughTheSameCursor)
{
	MA_STATE(mas, &mt, 0, 0);

	init(MT_FLAGS_ALLOC_RANGE);
	for (unsigned long i = 0; i < 300; i++)
		store(i * 10, i * 10 + 7, val(i));
	mtree_lock(&mt);
	ASSERT_EQ(mas_empty_area(&mas, 1000, 2000, 2), 0);
	ASSERT_EQ(mas.index, 1008UL);
	// The cursor stands on the leaf holding the gap.
	mas_store(&mas, val(7777));
	mas_destroy(&mas);
	// Asked again without a reset, the search goes on from there.
	ASSERT_EQ(mas_empty_area(&mas, 1010, 2000, 2), 0);
	EXPECT_EQ(mas.index, 1018UL);
	mtree_unlock(&mt);
	m.store(1008, 1009, val(7777));
	check();
}

TEST_F(tree_fixture, AllocRange)
{
	unsigned long start = 0;

	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 5, 0, 100, GFP_KERNEL), -EINVAL) << "not an allocation tree";
	mtree_destroy(&mt);
	init(MT_FLAGS_ALLOC_RANGE);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 0, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 5, 10, 9, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, xa_mk_internal(5), 5, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, val(1), 0, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, val(1), 5, 10, 10, GFP_KERNEL), -EINVAL);

	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(1), 5, 10, 1000, GFP_KERNEL), 0);
	EXPECT_EQ(start, 10UL);
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(2), 5, 10, 1000, GFP_KERNEL), 0);
	EXPECT_EQ(start, 15UL) << "adjacent";
	ASSERT_EQ(mtree_alloc_rrange(&mt, &start, val(3), 5, 10, 1000, GFP_KERNEL), 0);
	EXPECT_EQ(start, 996UL);
	// The range may end at max itself.
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(4), 3, 20, 22, GFP_KERNEL), 0);
	EXPECT_EQ(start, 20UL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(5), 3, 20, 22, GFP_KERNEL), -EBUSY);
	m.store(10, 14, val(1));
	m.store(15, 19, val(2));
	m.store(996, 1000, val(3));
	m.store(20, 22, val(4));
	check();
}

// ---------------------------------------------------------------------------
// Destruction.

TEST_F(tree_fixture, DestroyClearsRootAndFlags)
{
	for (unsigned int flags : {(unsigned int)MT_FLAGS_USE_RCU | MT_FLAGS_ALLOC_RANGE, 0u}) {
		init(flags);
		fill(3000);
		mtree_lock(&mt);
		__mt_destroy(&mt);
		EXPECT_TRUE(mtree_empty(&mt));
		EXPECT_EQ(mt.ma_flags, 0u);
		mtree_unlock(&mt);
		// The RCU-mode nodes are freed after a grace period; a leak
		// or a double free shows under the sanitizers.
		rcu_barrier();
	}
}

} // namespace
