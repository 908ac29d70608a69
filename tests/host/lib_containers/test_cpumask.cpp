// CPU masks, selection helpers, even grouping over NUMA nodes, and CPU
// reverse maps with their interrupt glue.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpu_rmap.h>
#include <orvek/cpumask.h>
#include <orvek/group_cpus.h>
#include <orvek/slab.h>

namespace {

struct cpumask make_mask(std::initializer_list<unsigned int> cpus)
{
	struct cpumask m = {};
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

std::vector<unsigned int> cpus_of(const struct cpumask *m)
{
	std::vector<unsigned int> r;
	unsigned int cpu;
	for_each_cpu(cpu, m)
		r.push_back(cpu);
	return r;
}

class Cpumask : public ::testing::Test {
protected:
	void SetUp() override
	{
		// 8 CPUs: 0-4 on node 0, 5-7 on node 1; sibling pairs; two cores.
		ctest::set_topology({0, 0, 0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 2, 3, 3, 4}, {0, 0, 0, 0, 0, 1, 1, 1});
		host::set_cpu(0);
	}
};

TEST_F(Cpumask, NextWrap)
{
	struct cpumask m = make_mask({1, 3});
	EXPECT_EQ(cpumask_next_wrap(2, &m, 3, false), 3u);
	EXPECT_EQ(cpumask_next_wrap(3, &m, 3, true), 1u);
	EXPECT_EQ(cpumask_next_wrap(1, &m, 3, true), nr_cpu_ids);

	std::vector<unsigned int> order;
	unsigned int cpu;
	struct cpumask w = make_mask({0, 2, 5, 7});
	for_each_cpu_wrap(cpu, &w, 5)
		order.push_back(cpu);
	EXPECT_EQ(order, (std::vector<unsigned int>{5, 7, 0, 2}));
	struct cpumask empty = {};
	order.clear();
	for_each_cpu_wrap(cpu, &empty, 3)
		order.push_back(cpu);
	EXPECT_TRUE(order.empty());
	EXPECT_EQ(cpumask_next_wrap(-1, &empty, -1, false), nr_cpu_ids); // terminates
}

TEST_F(Cpumask, Distribute)
{
	struct cpumask zero = make_mask({0});
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(cpumask_any_distribute(&zero), 0u);
	host::set_cpu(3); // a CPU that has not distributed yet
	struct cpumask two = make_mask({0, 1});
	EXPECT_EQ(cpumask_any_distribute(&two), 1u);
	EXPECT_EQ(cpumask_any_distribute(&two), 0u);
	EXPECT_EQ(cpumask_any_distribute(&two), 1u);
	struct cpumask a = make_mask({2, 4, 6}), b = make_mask({4, 5, 6});
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 4u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 6u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 4u);
	struct cpumask none = {};
	EXPECT_EQ(cpumask_any_distribute(&none), nr_cpu_ids);
}

TEST_F(Cpumask, LocalSpread)
{
	// 4 online CPUs, node 1 owning CPUs 2 and 3.
	ctest::set_topology({0, 0, 1, 1}, {0, 1, 2, 3}, {0, 0, 1, 1});
	const unsigned int expect[] = {2, 3, 0, 1, 2};
	for (unsigned int i = 0; i < 5; i++)
		EXPECT_EQ(cpumask_local_spread(i, 1), expect[i]) << i;
	EXPECT_EQ(cpumask_local_spread(5, NUMA_NO_NODE), 1u);
	EXPECT_EQ(cpumask_local_spread(2, 77), 2u); // no such node
	set_cpu_online(2, false);
	EXPECT_EQ(num_online_cpus(), 3u);
	EXPECT_EQ(cpumask_local_spread(0, 1), 3u);
	EXPECT_EQ(cpumask_local_spread(1, 1), 0u);
}

TEST_F(Cpumask, SeparateAllocationIsSizedByNrCpuIds)
{
	cpumask_var_t m;
	ASSERT_TRUE(zalloc_cpumask_var(&m, GFP_KERNEL));
	EXPECT_EQ(cpumask_size(), sizeof(long));
	EXPECT_TRUE(cpumask_empty(m));
	cpumask_setall(m);
	EXPECT_EQ(cpumask_weight(m), nr_cpu_ids);
	EXPECT_TRUE(cpumask_equal(m, cpu_possible_mask));
	EXPECT_EQ(cpus_of(cpumask_of(5)), (std::vector<unsigned int>{5}));
	free_cpumask_var(m);
	host::kmalloc_fail_nth(1);
	EXPECT_FALSE(alloc_cpumask_var(&m, GFP_KERNEL));
	EXPECT_EQ(m, nullptr);
	alloc_bootmem_cpumask_var(&m);
	free_bootmem_cpumask_var(m);
	for (unsigned int c = 0; c < NR_CPUS; c++)
		EXPECT_EQ(cpus_of(cpumask_of(c)).size(), c < nr_cpu_ids ? 1u : 0u);
}

// Checks that the groups cover every possible CPU exactly once.
void check_cover(struct cpumask *groups, unsigned int n)
{
	std::set<unsigned int> seen;
	for (unsigned int g = 0; g < n; g++)
		for (unsigned int c : cpus_of(&groups[g]))
			EXPECT_TRUE(seen.insert(c).second) << "cpu " << c << " twice";
	EXPECT_EQ(seen.size(), (size_t)num_possible_cpus());
}

TEST_F(Cpumask, GroupTwoNodesIntoThree)
{
	// 5 + 3 CPUs into 3 groups: the 3-CPU node gets one group, the other
	// two groups of 3 and 2 CPUs, siblings together.
	struct cpumask *g = group_cpus_evenly(3);
	ASSERT_NE(g, nullptr);
	check_cover(g, 3);
	EXPECT_EQ(cpus_of(&g[0]), (std::vector<unsigned int>{5, 6, 7}));
	EXPECT_EQ(cpus_of(&g[1]), (std::vector<unsigned int>{0, 1, 2}));
	EXPECT_EQ(cpus_of(&g[2]), (std::vector<unsigned int>{3, 4}));
	kfree(g);
}

TEST_F(Cpumask, GroupFewerGroupsThanNodesAndMoreThanCpus)
{
	struct cpumask *g = group_cpus_evenly(1);
	ASSERT_NE(g, nullptr);
	check_cover(g, 1);
	kfree(g);

	host::printk_clear();
	g = group_cpus_evenly(12);
	ASSERT_NE(g, nullptr);
	check_cover(g, 12);
	for (unsigned int i = 8; i < 12; i++)
		EXPECT_TRUE(cpumask_empty(&g[i]));
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos); // fewer used than asked
	kfree(g);
	EXPECT_EQ(group_cpus_evenly(0), nullptr);
}

TEST_F(Cpumask, GroupPresentFirstThenAbsent)
{
	// CPUs 6 and 7 possible but not present: stage 2 continues after the
	// groups stage 1 used.
	set_cpu_present(6, false);
	set_cpu_present(7, false);
	struct cpumask *g = group_cpus_evenly(8);
	ASSERT_NE(g, nullptr);
	check_cover(g, 8);
	for (unsigned int i = 0; i < 6; i++)
		EXPECT_EQ(cpus_of(&g[i]).size(), 1u);
	EXPECT_EQ(cpus_of(&g[6]).size() + cpus_of(&g[7]).size(), 2u);
	EXPECT_FALSE(cpumask_test_cpu(6, &g[0]));
	kfree(g);
}

TEST_F(Cpumask, GroupRandomTopologiesCoverOnce)
{
	std::mt19937 rng(4);
	for (int round = 0; round < 40; round++) {
		unsigned int n = 1 + rng() % 40, nodes = 1 + rng() % 4;
		std::vector<int> node(n), sib(n), core(n);
		for (unsigned int c = 0; c < n; c++) {
			node[c] = rng() % nodes;
			sib[c] = c / 2;
			core[c] = c / 8;
		}
		ctest::set_topology(node, sib, core);
		for (unsigned int c = 0; c < n; c++)
			if (rng() % 4 == 0)
				set_cpu_present(c, false);
		unsigned int groups = 1 + rng() % 50;
		struct cpumask *g = group_cpus_evenly(groups);
		ASSERT_NE(g, nullptr);
		check_cover(g, groups);
		kfree(g);
		if (HasFailure())
			return;
	}
	// Out of memory at each allocation in turn: NULL, nothing leaked.
	for (int nth = 1; nth <= 8; nth++) {
		host::kmalloc_fail_nth(nth);
		struct cpumask *g = group_cpus_evenly(4);
		host::kmalloc_fail_nth(0);
		kfree(g);
	}
}

TEST_F(Cpumask, ReverseMapDistances)
{
	EXPECT_EQ(alloc_cpu_rmap(65536, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_cpu_rmap(0, GFP_KERNEL), nullptr);
	struct cpu_rmap *rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	EXPECT_EQ(rmap->near[4].index, 1);
	EXPECT_EQ(rmap->near[4].dist, CPU_RMAP_DIST_INF);
	EXPECT_EQ((unsigned long)rmap->obj % sizeof(void *), 0UL);

	int objs[3];
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(cpu_rmap_add(rmap, &objs[i]), i);

	// Object 0 on CPU 2: its sibling 3 at 1, its node at 2 (same core);
	// object 1 on CPU 6: sibling 5 at 1, node 1's CPU 7 at 2.
	struct cpumask a0 = make_mask({2}), a1 = make_mask({6});
	ASSERT_EQ(cpu_rmap_update(rmap, 0, &a0), 0);
	ASSERT_EQ(cpu_rmap_update(rmap, 1, &a1), 0);
	struct {
		unsigned int cpu;
		u16 index, dist;
	} expect[] = {{2, 0, 0}, {3, 0, 1}, {0, 0, 2}, {4, 0, 2}, {6, 1, 0}, {5, 1, 1}, {7, 1, 2}};
	for (auto &e : expect) {
		EXPECT_EQ(rmap->near[e.cpu].index, e.index) << e.cpu;
		EXPECT_EQ(rmap->near[e.cpu].dist, e.dist) << e.cpu;
	}
	EXPECT_EQ(cpu_rmap_lookup_obj(rmap, 7), &objs[1]);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(cpu_rmap_update(rmap, 2, &a0), -ENOMEM);
	EXPECT_EQ(cpu_rmap_put(rmap), 1);
}

TEST_F(Cpumask, InterruptGlue)
{
	struct cpu_rmap *rmap = alloc_irq_cpu_rmap(2);
	ASSERT_NE(rmap, nullptr);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 40), 0);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 41), 0);
	EXPECT_EQ(kref_read(&rmap->refcount), 3u);

	struct cpumask m = make_mask({7});
	ctest::irq_notify(41, &m);
	EXPECT_EQ(rmap->near[7].index, 1);
	EXPECT_EQ(rmap->near[7].dist, 0);
	host::printk_clear();
	host::kmalloc_fail_nth(1);
	ctest::irq_notify(40, &m);
	EXPECT_NE(host::printk_log().find("irq_cpu_rmap_notify: update failed: -12\n"), std::string::npos);

	// A failed registration gives back the slot and the reference.
	struct cpu_rmap *r2 = alloc_irq_cpu_rmap(1);
	ctest::irq_fail_next(-EINVAL);
	EXPECT_EQ(irq_cpu_rmap_add(r2, 50), -EINVAL);
	EXPECT_EQ(r2->obj[0], nullptr);
	EXPECT_EQ(kref_read(&r2->refcount), 1u);
	free_irq_cpu_rmap(r2);

	free_irq_cpu_rmap(rmap); // unregisters both; the last release frees
	EXPECT_EQ(ctest::irq_notifier(40), nullptr);
	free_irq_cpu_rmap(nullptr);
}

} // namespace
