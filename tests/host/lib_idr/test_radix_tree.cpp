// The radix tree interface: shape of the tree, tags, chunked iteration,
// gang lookups and the per-CPU preload stock.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/preempt.h>
#include <orvek/radix-tree.h>

#include "../lib_xarray/xa_support.h"

namespace {

void *item(unsigned long n)
{
	return (void *)(((n & 0xffff) + 1) << 2);
}

class RadixTree : public ::testing::Test {
protected:
	struct radix_tree_root root;
	void SetUp() override { INIT_RADIX_TREE(&root, GFP_KERNEL); }
	void TearDown() override
	{
		struct radix_tree_iter iter;
		void __rcu **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0) radix_tree_iter_delete(&root, &iter, slot);
		EXPECT_TRUE(radix_tree_empty(&root));
		xt::drain_rcu();
	}
	struct xa_node *top() { return xa_is_node(root.xa_head) ? xa_to_node(root.xa_head) : nullptr; }
};

TEST_F(RadixTree, ShapeGrowsAndShrinks)
{
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	EXPECT_EQ(root.xa_head, item(0));
	ASSERT_EQ(radix_tree_insert(&root, 1, item(1)), 0);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 0);
	EXPECT_EQ(top()->count, 2);
	EXPECT_EQ(radix_tree_insert(&root, 1, item(9)), -EEXIST);
	EXPECT_EQ(radix_tree_insert(&root, 2, xa_mk_node((struct xa_node *)0x10000)), -EINVAL);

	ASSERT_EQ(radix_tree_insert(&root, 1UL << 40, item(2)), 0);
	EXPECT_EQ(top()->shift, 36);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 40), item(2));
	EXPECT_EQ(radix_tree_lookup(&root, (1UL << 40) + 1), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, ULONG_MAX), nullptr);
	EXPECT_EQ(radix_tree_lookup_slot(&root, 5), nullptr);
	EXPECT_EQ(*radix_tree_lookup_slot(&root, 1), item(1));
	EXPECT_EQ(xt::check_tree(&root), "");

	// Deleting the far entry frees its leaf and every empty ancestor,
	// then the tree shrinks back to the leaf holding 0 and 1.
	EXPECT_EQ(radix_tree_delete_item(&root, 1UL << 40, item(7)), nullptr);
	EXPECT_EQ(radix_tree_delete(&root, 1UL << 40), item(2));
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 0);
	EXPECT_EQ(radix_tree_delete(&root, 1), item(1));
	EXPECT_EQ(root.xa_head, item(0));
	EXPECT_EQ(radix_tree_delete(&root, 1), nullptr);
}

TEST_F(RadixTree, TagsPropagate)
{
	for (unsigned long i : {3UL, 70UL, 5000UL})
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
	EXPECT_EQ(radix_tree_tag_set(&root, 70, 1), item(70));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 3, 1), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 2), 0);
	EXPECT_EQ(xt::check_tree(&root), "");
	// A tag on an index without an item is a caller error.
	host::printk_clear();
	EXPECT_EQ(radix_tree_tag_set(&root, 71, 1), nullptr);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(radix_tree_tag_clear(&root, 70, 1), item(70));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(xt::check_tree(&root), "");

	// Deleting a tagged item clears its tags up to the root.
	radix_tree_tag_set(&root, 5000, 2);
	radix_tree_delete(&root, 5000);
	EXPECT_FALSE(radix_tree_tagged(&root, 2));

	void *results[4];
	radix_tree_tag_set(&root, 3, 0);
	radix_tree_tag_set(&root, 70, 0);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 0), 2U);
	EXPECT_EQ(results[1], item(70));
	void __rcu **slots[4];
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 4, 4, 0), 1U);
	EXPECT_EQ(*slots[0], item(70));
	struct radix_tree_iter iter;
	void __rcu **slot;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 0) radix_tree_iter_tag_clear(&root, &iter, 0);
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
}

TEST_F(RadixTree, IterationEdges)
{
	for (unsigned long i : {10UL, 11UL, 12UL, 14UL, 200UL, ULONG_MAX})
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0U);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 12, 8), 4U);
	EXPECT_EQ(results[0], item(12));
	EXPECT_EQ(results[3], item(ULONG_MAX));

	// A walk over the top of the index space ends there.
	std::vector<unsigned long> seen;
	struct radix_tree_iter iter;
	void __rcu **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 100) seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{200, ULONG_MAX}));

	// Contiguous iteration stops at the first hole.
	seen.clear();
	for (slot = radix_tree_iter_init(&iter, 10);
	     slot || (slot = radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_CONTIG));
	     slot = radix_tree_next_slot(slot, &iter, RADIX_TREE_ITER_CONTIG))
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{10, 11, 12}));

	// Resuming after the slot at the largest index ends the walk.
	seen.clear();
	radix_tree_for_each_slot(slot, &root, &iter, 14) {
		seen.push_back(iter.index);
		slot = radix_tree_iter_resume(slot, &iter);
	}
	EXPECT_EQ(seen, (std::vector<unsigned long>{14, 200, ULONG_MAX}));

	// Replacing through an iterator keeps the counts.
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		if (iter.index == 11)
			radix_tree_iter_replace(&root, &iter, slot, xa_mk_value(11));
	}
	EXPECT_EQ(radix_tree_lookup(&root, 11), xa_mk_value(11));
	EXPECT_EQ(xt::check_tree(&root), "");
}

TEST_F(RadixTree, RandomOperationsMatchAMap)
{
	std::mt19937_64 rng(7);
	std::map<unsigned long, void *> model;
	for (int step = 0; step < 4000; step++) {
		unsigned long index = rng() % 3 ? rng() % 5000 : rng();
		switch (rng() % 4) {
		case 0:
		case 1: {
			void *p = rng() % 2 ? item(index & 0xffff) : xa_mk_value(index & 0xffff);
			int ret = radix_tree_insert(&root, index, p);
			ASSERT_EQ(ret, model.count(index) ? -EEXIST : 0);
			model.emplace(index, p);
			break;
		}
		case 2: {
			auto it = model.empty() || rng() % 4 == 0 ? model.find(index) : std::next(model.begin(), (long)(rng() % model.size()));
			unsigned long i = it == model.end() ? index : it->first;
			ASSERT_EQ(radix_tree_delete(&root, i), it == model.end() ? nullptr : it->second);
			if (it != model.end())
				model.erase(it);
			break;
		}
		default:
			ASSERT_EQ(radix_tree_lookup(&root, index), model.count(index) ? model[index] : nullptr);
			break;
		}
		if (step % 16 == 0) {
			ASSERT_EQ(xt::check_tree(&root), "") << step;
			std::vector<std::pair<unsigned long, void *>> got, want(model.begin(), model.end());
			struct radix_tree_iter iter;
			void __rcu **slot;
			radix_tree_for_each_slot(slot, &root, &iter, 0) got.push_back({iter.index, *slot});
			ASSERT_EQ(got, want) << step;
		}
	}
}

TEST_F(RadixTree, PreloadedStockServesAllocationsUnderTheLock)
{
	struct radix_tree_root atomic_root;
	INIT_RADIX_TREE(&atomic_root, GFP_ATOMIC);
	host::set_cpu(3);

	// Nothing preloaded and no memory: -ENOMEM.
	{
		alloc_failure f;
		EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 30, item(1)), -ENOMEM);
	}
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(preempt_count(), 1);
	{
		alloc_failure f;
		EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 30, item(1)), 0);
		EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 50, item(2)), 0);
	}
	radix_tree_preload_end();
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_EQ(radix_tree_lookup(&atomic_root, 1UL << 50), item(2));

	// A preload that cannot sleep warns once and still disables
	// preemption on success; a failed one leaves it enabled.
	host::printk_clear();
	ASSERT_EQ(radix_tree_preload(GFP_ATOMIC), 0);
	EXPECT_EQ(preempt_count(), 1);
	radix_tree_preload_end();
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	radix_tree_cpu_dead(3);
	{
		alloc_failure f;
		EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(preempt_count(), 0);
		EXPECT_EQ(radix_tree_maybe_preload(GFP_ATOMIC), 0);
		EXPECT_EQ(preempt_count(), 1);
		radix_tree_preload_end();
		idr_preload(GFP_KERNEL);
		EXPECT_EQ(preempt_count(), 1);
		radix_tree_preload_end();
	}
	radix_tree_delete(&atomic_root, 1UL << 30);
	radix_tree_delete(&atomic_root, 1UL << 50);
	EXPECT_TRUE(radix_tree_empty(&atomic_root));
	radix_tree_cpu_dead(3);
}

} // namespace
