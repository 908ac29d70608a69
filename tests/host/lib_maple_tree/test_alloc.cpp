// The node stock, preallocation, the allocation retried outside the lock,
// allocation failure injected at every allocation point of a store, and
// bulk loading.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "host_support.h"
#include "mt_check.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>

#include "../../../lib/maple_tree_internal.h"

namespace {

using mtt::val;

struct tree {
	struct maple_tree mt;
	mtt::model m;

	explicit tree(unsigned int flags) { mt_init_flags(&mt, flags); }
	~tree()
	{
		mtree_destroy(&mt);
		rcu_barrier();
	}
	void store(unsigned long first, unsigned long last, void *entry)
	{
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		m.store(first, last, entry);
	}
	void check(const mtt::validate_opts &o = {})
	{
		ASSERT_EQ(mtt::validate(&mt, o), "");
		ASSERT_EQ(mtt::compare(&mt, m), "");
	}
};

// ---------------------------------------------------------------------------
// The stock.

TEST(MapleStock, OneNodeIsTheHeadItself)
{
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init(&mt);
	mas_node_count(&mas, 1);
	ASSERT_FALSE(mas_is_err(&mas));
	EXPECT_EQ(mas_allocated(&mas), 1UL);
	struct maple_node *head = (struct maple_node *)mas.alloc;
	struct maple_node *n = mas_pop_node(&mas);
	EXPECT_EQ(n, head);
	EXPECT_EQ(mas.alloc, nullptr);
	mas_push_node(&mas, n);
	EXPECT_EQ(mas_allocated(&mas), 1UL);
	mas_destroy(&mas);
	EXPECT_EQ(mas.alloc, nullptr);
}

TEST(MapleStock, ChainOfContainers)
{
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);
	std::set<struct maple_node *> seen;

	mt_init(&mt);
	mas_node_count(&mas, 40);
	ASSERT_FALSE(mas_is_err(&mas));
	EXPECT_EQ(mas_allocated(&mas), 40UL);
	EXPECT_EQ(mas.alloc->node_count, MAPLE_ALLOC_SLOTS) << "the head is full";
	EXPECT_NE(mas.alloc->slot[0], nullptr) << "slot 0 holds the next container";
	// Growing a stock whose head is full.
	mas_node_count(&mas, 100);
	EXPECT_EQ(mas_allocated(&mas), 100UL);
	for (int i = 0; i < 100; i++) {
		struct maple_node *n = mas_pop_node(&mas);

		ASSERT_NE(n, nullptr);
		EXPECT_TRUE(seen.insert(n).second) << "handed out twice";
		EXPECT_EQ(mas_allocated(&mas), 99UL - i);
	}
	for (struct maple_node *n : seen)
		mas_push_node(&mas, n);
	EXPECT_EQ(mas_allocated(&mas), 100UL);
	mas_destroy(&mas);
}

TEST(MapleStock, FailedBulkAllocationLeavesNoStalePointers)
{
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init(&mt);
	host::kmalloc_fail_nth(5);
	mas_node_count(&mas, 10);
	host::kmalloc_fail_nth(0);
	ASSERT_TRUE(mas_is_err(&mas));
	EXPECT_EQ(xa_err(mas.node), -ENOMEM);
	EXPECT_EQ(mas_allocated(&mas), 1UL) << "the head came first, the bulk call gave nothing";
	// The nine slots the bulk call was given.
	for (unsigned int i = 0; i < 9; i++)
		EXPECT_EQ(mas.alloc->slot[i], nullptr);
	EXPECT_EQ(mas.alloc->request_count, 9u) << "the rest stays wanted";
	// Popping the only node leaves the wanted count as a tagged word.
	struct maple_node *n = mas_pop_node(&mas);
	EXPECT_EQ((unsigned long)mas.alloc, (10UL << 1) | 1);
	mas_push_node(&mas, n);
	mas_destroy(&mas);
}

TEST(MapleStock, PreallocateReservesThreePerLevelPlusOne)
{
	tree t(0);
	unsigned long n = 0;

	for (unsigned int h = 0; h <= 3; h++) {
		while (mt_height(&t.mt) < h)
			t.store(n * 10, n * 10 + 1, val(n)), n++;
		ASSERT_EQ(mt_height(&t.mt), h);
		MA_STATE(mas, &t.mt, 5, 5);
		mtree_lock(&t.mt);
		ASSERT_EQ(mas_preallocate(&mas, val(1), GFP_KERNEL), 0);
		EXPECT_EQ(mas_allocated(&mas), 3UL * h + 1);
		mas_destroy(&mas);
		mtree_unlock(&t.mt);
	}
}

TEST(MapleStock, PreallocateFailure)
{
	tree t(0);
	MA_STATE(mas, &t.mt, 5, 5);

	for (unsigned long i = 0; i < 100; i++)
		t.store(i * 10, i * 10 + 1, val(i));
	mtree_lock(&t.mt);
	host::kmalloc_fail_nth(3);
	EXPECT_EQ(mas_preallocate(&mas, val(1), GFP_KERNEL), -ENOMEM);
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(mas.alloc, nullptr);
	EXPECT_EQ(mas.node, MAS_START);
	mtree_unlock(&t.mt);
}

TEST(MapleStock, ExpectedEntriesEstimate)
{
	struct {
		unsigned int flags;
		unsigned long n, nodes;
	} cases[] = {
		{0, 0, 5},			// 1 leaf + 1 internal + 3
		{MT_FLAGS_ALLOC_RANGE, 100, 20}, // 15 leaves + 2 internal + 3
		{0, 1000, 157},			// 143 leaves + 11 internal + 3
	};

	for (auto &c : cases) {
		tree t(c.flags);
		MA_STATE(mas, &t.mt, 0, 0);

		mtree_lock(&t.mt);
		ASSERT_EQ(mas_expected_entries(&mas, c.n), 0);
		EXPECT_EQ(mas_allocated(&mas), c.nodes) << c.n;
		mas_destroy(&mas);
		mtree_unlock(&t.mt);
	}
}

TEST(MapleStock, NomemNeverTouchesAnExternalLock)
{
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init_flags(&mt, MT_FLAGS_LOCK_EXTERN);
	// As a store that ran short would leave it.
	mas_node_count_gfp(&mas, 0, GFP_KERNEL);
	mas.alloc = (struct maple_alloc *)((4UL << 1) | 1);
	mas.node = MA_ERROR(-ENOMEM);
	EXPECT_TRUE(mas_nomem(&mas, GFP_KERNEL));
	EXPECT_FALSE(spin_is_locked(&mt.ma_lock));
	EXPECT_EQ(mas.node, MAS_START);
	EXPECT_EQ(mas_allocated(&mas), 4UL);
	EXPECT_FALSE(mas_nomem(&mas, GFP_KERNEL)) << "no error: frees the stock";
	EXPECT_EQ(mas.alloc, nullptr);

	// The tree's own lock with a sleeping allocation: dropped for the
	// allocation and held again on return.
	mt_init(&mt);
	mtree_lock(&mt);
	mas.alloc = (struct maple_alloc *)((4UL << 1) | 1);
	mas.node = MA_ERROR(-ENOMEM);
	EXPECT_TRUE(mas_nomem(&mas, GFP_KERNEL));
	EXPECT_TRUE(spin_is_locked(&mt.ma_lock));
	mas_destroy(&mas);
	mtree_unlock(&mt);
}

// ---------------------------------------------------------------------------
// Failure injected at every allocation point of a store.

struct scenario {
	const char *name;
	std::function<void(tree &)> build;
	unsigned long first, last;
	void *entry;
};

void run_fail_injection(unsigned int flags, const scenario &s)
{
	tree t(flags);
	unsigned long n;
	bool failed_once = false;

	s.build(t);
	if (::testing::Test::HasFatalFailure())
		return;
	for (n = 1; n < 200; n++) {
		MA_STATE(mas, &t.mt, s.first, s.last);
		void *ret;

		mtree_lock(&t.mt);
		host::kmalloc_fail_nth(n);
		ret = mas_store(&mas, s.entry);
		host::kmalloc_fail_nth(0);
		bool err = mas_is_err(&mas);
		int e = err ? xa_err(mas.node) : 0;
		mas_destroy(&mas);
		mtree_unlock(&t.mt);
		(void)ret;
		if (!err)
			break;
		failed_once = true;
		ASSERT_EQ(e, -ENOMEM) << s.name << " at allocation " << n;
		// All requests precede changes: the tree is as it was.
		ASSERT_EQ(mtt::validate(&t.mt), "") << s.name << " at allocation " << n;
		ASSERT_EQ(mtt::compare(&t.mt, t.m), "") << s.name << " at allocation " << n;
	}
	ASSERT_LT(n, 200UL);
	// Outside RCU mode a leaf is rewritten in place when it has room.
	if ((flags & MT_FLAGS_USE_RCU) || std::string(s.name) != "node store") {
		EXPECT_TRUE(failed_once) << s.name << " allocated nothing";
	}
	t.m.store(s.first, s.last, s.entry);
	t.check();
}

void singles(tree &t, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		t.store(i * 10, i * 10 + 1, val(i));
}

// Grows the leaf holding key to 16 slots with singles at the ends of its
// NULL ranges [10j + 2, 10j + 9], leaving the range holding key alone.
void grow_leaf_at(tree &t, unsigned long key)
{
	for (unsigned long j = 0;; j++) {
		mtt::leaf_info leaf{};

		for (auto &l : mtt::leaves(&t.mt))
			if (l.min <= key && key <= l.max)
				leaf = l;
		if (leaf.count >= 16)
			return;
		unsigned long k = (leaf.min / 10 + j) * 10 + 9;
		ASSERT_LT(k, leaf.max);
		if (k / 10 != key / 10 && !t.m.load(k))
			t.store(k, k, val(k));
	}
}

const scenario kScenarios[] = {
	{"root expansion", [](tree &) {}, 5, 9, val(1)},
	{"node store", [](tree &t) { singles(t, 300); }, 1505, 1506, val(7)},
	{"split",
	 [](tree &t) {
		 singles(t, 300);
		 grow_leaf_at(t, 1655);
	 },
	 1655, 1656, val(7)},
	{"spanning store", [](tree &t) { singles(t, 600); }, 1234, 4321, val(7)},
	{"spanning erase", [](tree &t) { singles(t, 600); }, 1234, 4321, nullptr},
	{"rebalance", [](tree &t) { singles(t, 600); }, 2000, 2100, nullptr},
	{"whole key space", [](tree &t) { singles(t, 600); }, 0, ULONG_MAX, val(7)},
};

class MapleFailInjection : public ::testing::TestWithParam<unsigned int> {};

TEST_P(MapleFailInjection, EveryAllocationPointOfAStore)
{
	for (const scenario &s : kScenarios) {
		run_fail_injection(GetParam(), s);
		if (::testing::Test::HasFatalFailure())
			return;
	}
}

// A simple call gets its nodes outside the lock and succeeds anyway.
TEST_P(MapleFailInjection, SimpleCallsRetry)
{
	tree t(GetParam());

	singles(t, 600);
	for (unsigned long n = 1; n < 10; n++) {
		unsigned long first = 1000 + 400 * n, last = first + 1234;

		host::kmalloc_fail_nth(n);
		EXPECT_EQ(mtree_store_range(&t.mt, first, last, val(n), GFP_KERNEL), 0);
		host::kmalloc_fail_nth(0);
		t.m.store(first, last, val(n));
		t.check();
		if (::testing::Test::HasFatalFailure())
			return;
	}
}

// After a preallocation the worst-case store allocates nothing.
TEST_P(MapleFailInjection, PreallocatedStoreCannotFail)
{
	for (const scenario &s : kScenarios) {
		tree t(GetParam());
		MA_STATE(mas, &t.mt, s.first, s.last);

		s.build(t);
		host::printk_clear();
		mtree_lock(&t.mt);
		ASSERT_EQ(mas_preallocate(&mas, s.entry, GFP_KERNEL), 0);
		host::kmalloc_fail_nth(1);
		mas_store_prealloc(&mas, s.entry);
		host::kmalloc_fail_nth(0);
		EXPECT_FALSE(mas_is_err(&mas)) << s.name;
		EXPECT_EQ(mas.alloc, nullptr) << "the rest of the stock is freed";
		mtree_unlock(&t.mt);
		EXPECT_EQ(host::printk_log(), "") << s.name;
		t.m.store(s.first, s.last, s.entry);
		t.check();
		if (::testing::Test::HasFatalFailure())
			return;
	}
}

INSTANTIATE_TEST_SUITE_P(Modes, MapleFailInjection,
			 ::testing::Values(0u, (unsigned int)MT_FLAGS_USE_RCU, (unsigned int)MT_FLAGS_ALLOC_RANGE,
					   (unsigned int)(MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU)));

// ---------------------------------------------------------------------------
// Bulk loading.

void bulk_load(tree &t, unsigned long n)
{
	MA_STATE(mas, &t.mt, 0, 0);

	mtree_lock(&t.mt);
	ASSERT_EQ(mas_expected_entries(&mas, n), 0);
	// The load itself never allocates.
	host::kmalloc_fail_nth(1);
	mtt::load_ranges(&mas, t.m, n);
	host::kmalloc_fail_nth(0);
	EXPECT_FALSE(mas_is_err(&mas));
	mas_destroy(&mas);
	mtree_unlock(&t.mt);
}

TEST(MapleBulk, LoadsOfEverySize)
{
	// Loads build a tree no reader sees yet, outside RCU mode.
	for (unsigned int flags : {(unsigned int)MT_FLAGS_LOCK_EXTERN,
				   (unsigned int)(MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN)}) {
		for (unsigned long n : {0UL, 1UL, 5UL, 17UL, 100UL, 1000UL, 30000UL}) {
			tree t(flags);

			bulk_load(t, n);
			mtt::validate_opts o;
			o.relax_right_edge = true;
			t.check(o);
			if (::testing::Test::HasFatalFailure())
				return;
			// Ordinary stores work on the loaded tree.
			for (unsigned long i = 0; i < n; i += 7) {
				t.store(i * 10, i * 10 + 8, nullptr);
				t.store(i * 10 + 1, i * 10 + 2, val(i + 1));
			}
			t.check(o);
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
}

// A load whose last leaf ends up short (here: entries erased through the
// loading cursor after the load split its last leaf): ending the load
// moves the upper half of the left sibling into it.
TEST(MapleBulk, ShortLastLeafIsSettled)
{
	// The last: readers may be about when the load ends.
	for (unsigned int rcu_at_end : {0u, 1u}) {
		for (unsigned int flags : {0u, (unsigned int)MT_FLAGS_ALLOC_RANGE}) {
			tree t(flags);
			MA_STATE(mas, &t.mt, 0, 0);
			const unsigned long n = 40;

			mtree_lock(&t.mt);
			ASSERT_EQ(mas_expected_entries(&mas, n), 0);
			for (unsigned long i = 0; i < n; i++) {
				mas_set_range(&mas, i * 10 + 3, i * 10 + 7);
				mas_store(&mas, val(i));
				t.m.store(i * 10 + 3, i * 10 + 7, val(i));
			}
			auto ls = mtt::leaves(&t.mt);
			ASSERT_GE(ls.size(), 2u);
			mtt::leaf_info last = ls.back(), sib = ls[ls.size() - 2];
			// Grow the sibling, then shrink the last leaf: the cursor ends
			// on the last leaf, as a load does.
			for (unsigned long k = sib.min; mtt::leaves(&t.mt)[ls.size() - 2].count < 14; k++) {
				ASSERT_LT(k, sib.max);
				if (t.m.range_free(k, k + 2)) {
					mas_set_range(&mas, k + 1, k + 1);
					mas_store(&mas, val(k));
					t.m.store(k + 1, k + 1, val(k));
					k += 2;
				}
			}
			for (unsigned long k = (n - 1) * 10 + 3; mtt::leaves(&t.mt).back().count > 4; k -= 10) {
				ASSERT_GE(k, last.min);
				mas_set_range(&mas, k, k + 4);
				mas_store(&mas, nullptr);
				t.m.store(k, k + 4, nullptr);
			}
			ASSERT_TRUE(mas.mas_flags & MA_STATE_REBALANCE) << "the load split its last leaf";
			auto before = mtt::leaves(&t.mt);
			ASSERT_LE(before.back().count, 4u);
			if (rcu_at_end)
				t.mt.ma_flags |= MT_FLAGS_USE_RCU;
			mas_destroy(&mas);
			mtree_unlock(&t.mt);

			auto after = mtt::leaves(&t.mt);
			ASSERT_EQ(after.size(), before.size());
			EXPECT_GE(after.back().count, 7u);
			EXPECT_GE(after[after.size() - 2].count, 7u);
			mtt::validate_opts o;
			o.relax_right_edge = true;
			t.check(o);
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
}

} // namespace
