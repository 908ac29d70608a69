// B+tree against a std::map model in all three geometries, and the node
// layout after the first split.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/btree.h>
#include <orvek/errno.h>

namespace {

using Key = std::pair<unsigned long, unsigned long>;

class Btree : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(btree_module_init(), 0);
		ASSERT_EQ(btree_init(&head), 0);
	}
	void TearDown() override
	{
		btree_grim_visitor(&head, geo, 0, nullptr, nullptr);
		btree_destroy(&head);
		btree_module_exit();
		EXPECT_EQ(host::mempool_live_elements(), 0);
	}
	struct btree_head head;
	struct btree_geo *geo = &btree_geo64; // of the tree in head
};

void *val_of(unsigned long k)
{
	return (void *)(k * 2 + 1);
}

struct Visit {
	std::vector<unsigned long> keys;
};

void collect(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	(void)func2;
	auto *v = (Visit *)opaque;
	EXPECT_EQ(index, v->keys.size());
	EXPECT_EQ(elem, val_of(key[0]));
	v->keys.push_back(key[0]);
}

TEST_F(Btree, FirstSplitLayout)
{
	for (unsigned long k = 1; k <= 8; k++) {
		unsigned long key = k;
		ASSERT_EQ(btree_insert(&head, &btree_geo64, &key, val_of(k), GFP_KERNEL), 0);
	}
	EXPECT_EQ(head.height, 1);
	unsigned long key = 9;
	ASSERT_EQ(btree_insert(&head, &btree_geo64, &key, val_of(9), GFP_KERNEL), 0);
	ASSERT_EQ(head.height, 2);
	unsigned long *root = head.node;
	EXPECT_EQ(root[0], 5UL);
	EXPECT_EQ(root[1], 1UL);
	unsigned long *newleaf = (unsigned long *)root[8], *oldleaf = (unsigned long *)root[9];
	EXPECT_EQ(std::vector<unsigned long>(newleaf, newleaf + 5), (std::vector<unsigned long>{9, 8, 7, 6, 5}));
	EXPECT_EQ(std::vector<unsigned long>(oldleaf, oldleaf + 4), (std::vector<unsigned long>{4, 3, 2, 1}));
	EXPECT_EQ(oldleaf[8 + 4], 0UL);

	// Removing down to one root slot makes the remaining leaf the root.
	for (unsigned long k = 9; k >= 3; k--) {
		unsigned long kk = k;
		EXPECT_EQ(btree_remove(&head, &btree_geo64, &kk), val_of(k));
	}
	EXPECT_EQ(head.height, 1);
	key = 1;
	EXPECT_EQ(btree_lookup(&head, &btree_geo64, &key), val_of(1));
}

TEST_F(Btree, GetPrevLastUpdate)
{
	unsigned long key = 5;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &key), nullptr);
	EXPECT_EQ(btree_last(&head, &btree_geo64, &key), nullptr);
	EXPECT_EQ(btree_remove(&head, &btree_geo64, &key), nullptr);
	for (unsigned long k : {2UL, 7UL}) {
		key = k;
		ASSERT_EQ(btree_insert(&head, &btree_geo64, &key, val_of(k), GFP_KERNEL), 0);
	}
	key = 5;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &key), val_of(2));
	EXPECT_EQ(key, 2UL);
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &key), nullptr);
	key = 0;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &key), nullptr);
	EXPECT_EQ(btree_last(&head, &btree_geo64, &key), val_of(7));
	EXPECT_EQ(key, 7UL);
	key = 3;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &key, val_of(9)), -ENOENT);
	key = 7;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &key, val_of(8)), 0);
	EXPECT_EQ(btree_lookup(&head, &btree_geo64, &key), val_of(8));
	ASSERT_EQ(btree_update(&head, &btree_geo64, &key, val_of(7)), 0);

	// Key zero is absent: an empty slot's zero key must not match it.
	key = 0;
	EXPECT_EQ(btree_lookup(&head, &btree_geo64, &key), nullptr);
	EXPECT_EQ(btree_update(&head, &btree_geo64, &key, val_of(0)), -ENOENT);
	EXPECT_EQ(btree_remove(&head, &btree_geo64, &key), nullptr);
	Visit v;
	EXPECT_EQ(btree_visitor(&head, &btree_geo64, (unsigned long)&v, collect, (void *)1), 2u);
	EXPECT_EQ(v.keys, (std::vector<unsigned long>{7, 2}));
}

TEST_F(Btree, VisitorsOnEmptyAndWithoutFunc2)
{
	Visit v;
	EXPECT_EQ(btree_visitor(&head, &btree_geo64, (unsigned long)&v, collect, (void *)1), 0u);
	EXPECT_TRUE(v.keys.empty());
	for (unsigned long k = 1; k <= 50; k++) {
		unsigned long key = k;
		ASSERT_EQ(btree_insert(&head, &btree_geo64, &key, val_of(k), GFP_KERNEL), 0);
	}
	EXPECT_EQ(btree_visitor(&head, &btree_geo64, (unsigned long)&v, collect, nullptr), 50u);
	EXPECT_TRUE(v.keys.empty());
	EXPECT_EQ(btree_grim_visitor(&head, &btree_geo64, (unsigned long)&v, collect, (void *)1), 50u);
	EXPECT_EQ(head.node, nullptr);
	EXPECT_EQ(head.height, 0);
	EXPECT_EQ(v.keys.size(), 50u);
	EXPECT_EQ(v.keys.front(), 50UL);
}

void visit128(void *elem, unsigned long opaque, u64 k1, u64 k2, size_t index)
{
	(void)elem;
	(void)index;
	((std::vector<Key> *)opaque)->emplace_back(k1, k2);
}

TEST_F(Btree, Geo128Ordering)
{
	geo = &btree_geo128;
	unsigned long a[2] = {1, 0}, b[2] = {0, 5};
	ASSERT_EQ(btree_insert(&head, &btree_geo128, b, val_of(5), GFP_KERNEL), 0);
	ASSERT_EQ(btree_insert(&head, &btree_geo128, a, val_of(1), GFP_KERNEL), 0);
	unsigned long k[2];
	EXPECT_EQ(btree_last(&head, &btree_geo128, k), val_of(1));
	EXPECT_EQ(k[0], 1UL);
	EXPECT_EQ(k[1], 0UL);
	EXPECT_EQ(btree_get_prev(&head, &btree_geo128, k), val_of(5));
	EXPECT_EQ(k[1], 5UL);
	std::vector<Key> seen;
	btree_visitor(&head, &btree_geo128, (unsigned long)&seen, visitor128, (void *)visit128);
	EXPECT_EQ(seen, (std::vector<Key>{{1, 0}, {0, 5}}));
}

class BtreeModel : public Btree, public ::testing::WithParamInterface<int> {};

TEST_P(BtreeModel, RandomAgainstMap)
{
	geo = GetParam() == 0 ? &btree_geo32 : GetParam() == 1 ? &btree_geo64 : &btree_geo128;
	int kl = geo->keylen;
	std::mt19937_64 rng(GetParam() + 100);
	std::map<Key, void *> model;

	auto mk = [&](Key k, unsigned long *out) {
		out[0] = k.first;
		if (kl == 2)
			out[1] = k.second;
	};
	for (int step = 0; step < 20000; step++) {
		Key k{rng() % 600, kl == 2 ? rng() % 3 : 0};
		unsigned long key[2];
		mk(k, key);
		if (rng() % 5 < 3) {
			if (model.count(k))
				continue;
			void *v = (void *)(uintptr_t)(step * 2 + 1);
			ASSERT_EQ(btree_insert(&head, geo, key, v, GFP_KERNEL), 0);
			model[k] = v;
		} else {
			auto it = model.find(k);
			void *got = btree_remove(&head, geo, key);
			ASSERT_EQ(got, it == model.end() ? nullptr : it->second) << k.first;
			if (it != model.end())
				model.erase(it);
		}
		if (step % 97)
			continue;
		// Lookups, predecessors and the largest key.
		for (int q = 0; q < 20; q++) {
			Key qk{rng() % 610, kl == 2 ? rng() % 3 : 0};
			mk(qk, key);
			auto it = model.find(qk);
			ASSERT_EQ(btree_lookup(&head, geo, key), it == model.end() ? nullptr : it->second);
			auto lb = model.lower_bound(qk);
			void *prev = btree_get_prev(&head, geo, key);
			if (lb == model.begin()) {
				ASSERT_EQ(prev, nullptr);
			} else {
				--lb;
				ASSERT_EQ(prev, lb->second);
				ASSERT_EQ(key[0], lb->first.first);
			}
		}
		unsigned long last[2];
		void *lv = btree_last(&head, geo, last);
		if (model.empty()) {
			ASSERT_TRUE(lv == nullptr);
		} else {
			ASSERT_EQ(lv, model.rbegin()->second);
			ASSERT_EQ(last[0], model.rbegin()->first.first);
		}
	}
	Visit v;
	size_t n = btree_visitor(&head, geo, 0, collect, nullptr);
	EXPECT_EQ(n, model.size());
	(void)v;
}

INSTANTIATE_TEST_SUITE_P(Geometries, BtreeModel, ::testing::Values(0, 1, 2));

TEST_F(Btree, MergeAndFailure)
{
	struct btree_head victim;
	ASSERT_EQ(btree_init(&victim), 0);
	for (unsigned long k = 1; k <= 40; k++) {
		unsigned long key = k * 2;
		ASSERT_EQ(btree_insert(k % 2 ? &head : &victim, &btree_geo64, &key, val_of(key), GFP_KERNEL), 0);
	}
	ASSERT_EQ(btree_merge(&head, &victim, &btree_geo64, GFP_KERNEL), 0);
	unsigned long probe;
	EXPECT_EQ(btree_last(&victim, &btree_geo64, &probe), nullptr);
	Visit v;
	EXPECT_EQ(btree_visitor(&head, &btree_geo64, (unsigned long)&v, collect, (void *)1), 40u);
	for (size_t i = 1; i < v.keys.size(); i++)
		EXPECT_GT(v.keys[i - 1], v.keys[i]);

	// Merging into an empty tree hands the nodes over whole.
	struct btree_head empty;
	ASSERT_EQ(btree_init(&empty), 0);
	ASSERT_EQ(btree_merge(&empty, &head, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(head.node, nullptr);
	unsigned long key = 40;
	EXPECT_EQ(btree_lookup(&empty, &btree_geo64, &key), val_of(40));

	// An insert whose node allocation fails leaves the content unchanged.
	unsigned long k = 1000;
	for (int nth = 1; nth <= 3; nth++) {
		for (;; k++) {
			key = k;
			host::kmalloc_fail_nth(nth);
			int err = btree_insert(&empty, &btree_geo64, &key, val_of(k), GFP_KERNEL);
			host::kmalloc_fail_nth(0);
			if (err) {
				EXPECT_EQ(err, -ENOMEM);
				EXPECT_EQ(btree_lookup(&empty, &btree_geo64, &key), nullptr);
				k++;
				break;
			}
		}
	}
	Visit all;
	size_t n = btree_visitor(&empty, &btree_geo64, (unsigned long)&all, collect, (void *)1);
	for (size_t i = 1; i < all.keys.size(); i++)
		EXPECT_GT(all.keys[i - 1], all.keys[i]);
	EXPECT_EQ(n, all.keys.size());

	btree_grim_visitor(&empty, &btree_geo64, 0, nullptr, nullptr);
	btree_destroy(&empty);
	btree_destroy(&victim);
}

TEST(BtreeDeath, DuplicateKeyIsFatal)
{
	EXPECT_DEATH(
		{
			struct btree_head h;
			btree_module_init();
			if (btree_init(&h))
				return;
			unsigned long key = 3;
			if (btree_insert(&h, &btree_geo64, &key, val_of(3), GFP_KERNEL))
				return;
			(void)btree_insert(&h, &btree_geo64, &key, val_of(3), GFP_KERNEL);
		},
		"kernel BUG");
}

} // namespace
