// Slab list management: freezing full slabs onto the freeing CPU's
// partial chain, draining the chain, releasing empty slabs beyond the
// node's minimum, refilling from the node and the order after shrinking.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"

namespace {

class SlabLists : public testing::Test {
protected:
	struct kmem_cache *s = nullptr;
	unsigned int per_slab = 0;
	// Objects grouped by slab, in the order the slabs were first used.
	std::vector<struct slab *> slabs;
	std::map<struct slab *, std::vector<void *>> objects;

	void SetUp() override
	{
		slabtest::boot();
		host::set_cpu(0);
		s = kmem_cache_create("lists", 64, 0, SLAB_NO_DEBUG_OPTION, nullptr);
		per_slab = oo_objects(s->oo);
	}
	void TearDown() override
	{
		host::set_cpu(0);
		for (auto &e : objects)
			for (void *p : e.second)
				kmem_cache_free(s, p);
		kmem_cache_shrink(s);
		kmem_cache_destroy(s);
	}
	// On CPU 0: n whole slabs, each left full and unfrozen on no list,
	// and a new CPU slab holding one more object.
	void fill_slabs(unsigned int n, unsigned int on_cpu = 0)
	{
		host::set_cpu(on_cpu);
		for (unsigned int i = 0; i < n * per_slab + 1; i++) {
			void *p = kmem_cache_alloc(s, GFP_KERNEL);
			struct slab *slab = virt_to_slab(p);
			if (!objects.count(slab))
				slabs.push_back(slab);
			objects[slab].push_back(p);
		}
	}
	void free_from(unsigned int cpu, struct slab *slab, unsigned int n)
	{
		host::set_cpu(cpu);
		for (unsigned int i = 0; i < n; i++) {
			kmem_cache_free(s, objects[slab].back());
			objects[slab].pop_back();
		}
	}
	struct kmem_cache_cpu *cpu(unsigned int c) { return per_cpu_ptr(s->cpu_slab, c); }
	struct kmem_cache_node *node() { return s->node[0]; }
	std::vector<int> partial_free_counts()
	{
		std::vector<int> v;
		struct slab *slab;
		list_for_each_entry(slab, &node()->partial, slab_list) v.push_back(slab->objects - slab->inuse);
		return v;
	}
};

TEST_F(SlabLists, FirstFreeIntoFullSlabFreezesItForTheFreeingCpu)
{
	fill_slabs(1);
	struct slab *full = slabs[0];
	EXPECT_FALSE(full->frozen) << "a full slab leaves its CPU";
	free_from(1, full, 1);
	EXPECT_TRUE(full->frozen);
	EXPECT_EQ(cpu(1)->partial, full);
	EXPECT_EQ(full->slabs, 1);
	EXPECT_EQ(node()->nr_partial, 0u);
}

TEST_F(SlabLists, FullChainDrainsToTheNode)
{
	ASSERT_EQ(s->cpu_partial_slabs, 4u);
	fill_slabs(5);
	for (int i = 0; i < 4; i++)
		free_from(1, slabs[i], 1);
	EXPECT_EQ(cpu(1)->partial->slabs, 4);
	EXPECT_EQ(node()->nr_partial, 0u);
	free_from(1, slabs[4], 1);
	EXPECT_EQ(cpu(1)->partial, slabs[4]);
	EXPECT_EQ(cpu(1)->partial->slabs, 1) << "the new slab starts a chain";
	EXPECT_EQ(node()->nr_partial, 4u) << "the old chain went to the node";
	for (int i = 0; i < 4; i++)
		EXPECT_FALSE(slabs[i]->frozen);
}

TEST_F(SlabLists, EmptiedSlabsGoBackBeyondTheMinimum)
{
	fill_slabs(5);
	for (int i = 0; i < 5; i++)
		free_from(1, slabs[i], 1); // four slabs reach the node partial list
	ASSERT_EQ(node()->nr_partial, 4u);

	s->min_partial = 10;
	free_from(2, slabs[0], per_slab - 1);
	EXPECT_EQ(node()->nr_partial, 4u) << "kept: fewer than min_partial";
	EXPECT_EQ(slabs[0]->inuse, 0u);

	s->min_partial = 2;
	unsigned long free_before = slabtest::free_pages();
	free_from(2, slabs[1], per_slab - 1);
	EXPECT_EQ(node()->nr_partial, 3u);
	EXPECT_EQ(slabtest::free_pages(), free_before + 1) << "returned to the page allocator";
}

TEST_F(SlabLists, RefillTakesAtMostHalfTheChainLimit)
{
	fill_slabs(8);
	for (int i = 0; i < 8; i++)
		free_from(1, slabs[i], 2);
	s->cpu_partial_slabs = 100; // keep the chain from draining
	kmem_cache_shrink(s);	    // everything to the node lists
	EXPECT_EQ(node()->nr_partial, 9u);
	s->cpu_partial_slabs = 6;
	host::set_cpu(2);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(cpu(2)->slab, nullptr);
	ASSERT_NE(cpu(2)->partial, nullptr);
	EXPECT_EQ(cpu(2)->partial->slabs, 4) << "1 + 4 slabs taken";
	EXPECT_EQ(node()->nr_partial, 4u);
	objects[virt_to_slab(p)].push_back(p);
}

TEST_F(SlabLists, ShrinkPutsFullestSlabsFirst)
{
	fill_slabs(3);
	s->cpu_partial_slabs = 100;
	free_from(1, slabs[2], 1);
	free_from(1, slabs[1], 3);
	free_from(1, slabs[0], 40);
	kmem_cache_shrink(s);
	std::vector<int> counts = partial_free_counts();
	ASSERT_GE(counts.size(), 3u);
	EXPECT_EQ(counts[0], 1);
	EXPECT_EQ(counts[1], 3);
	for (size_t i = 2; i < counts.size(); i++)
		EXPECT_GT(counts[i], 32) << "slabs with more free objects stay behind";
}

TEST_F(SlabLists, DeadCpuLeavesNoFrozenSlab)
{
	fill_slabs(2, 1);
	free_from(1, slabs[0], 1); // a chain on CPU 1 too
	ASSERT_NE(cpu(1)->slab, nullptr);
	ASSERT_NE(cpu(1)->partial, nullptr);
	host::set_cpu(0);
	EXPECT_EQ(zaro_cpu_dead(1), 0);
	EXPECT_EQ(cpu(1)->slab, nullptr);
	EXPECT_EQ(cpu(1)->freelist, nullptr);
	EXPECT_EQ(cpu(1)->partial, nullptr);
	EXPECT_FALSE(slabs[0]->frozen);
	EXPECT_EQ(node()->nr_partial, 2u);
}

// A CPU slab without remote frees goes to the head of the node list on
// deactivation, one whose own freelist received frees to the tail.
TEST_F(SlabLists, DeactivationPosition)
{
	for (bool remote : {false, true}) {
		SCOPED_TRACE(remote ? "remote frees" : "no remote frees");
		fill_slabs(1, 1);
		struct slab *chained = slabs[0];
		struct slab *cs = cpu(1)->slab;
		host::set_cpu(1);
		void *extra = kmem_cache_alloc(s, GFP_KERNEL);
		ASSERT_EQ(virt_to_slab(extra), cs);
		objects[cs].push_back(extra);
		if (remote)
			free_from(3, cs, 1);
		EXPECT_EQ(cs->freelist != nullptr, remote);
		free_from(0, chained, 2); // onto CPU 0's chain, flushed first
		host::set_cpu(0);
		flush_all_cpus_locked(s);
		struct slab *first = list_first_entry(&node()->partial, struct slab, slab_list);
		struct slab *last = list_last_entry(&node()->partial, struct slab, slab_list);
		EXPECT_EQ(remote ? last : first, cs);
		EXPECT_EQ(remote ? first : last, chained);
		// Start the next round from an empty node list.
		for (auto &e : objects)
			for (void *p : e.second)
				kmem_cache_free(s, p);
		objects.clear();
		slabs.clear();
		s->min_partial = 0;
		kmem_cache_shrink(s);
		ASSERT_EQ(node()->nr_partial, 0u);
	}
}

} // namespace
