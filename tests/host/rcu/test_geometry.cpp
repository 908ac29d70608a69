// Shape and layout of tree RCU's combining tree.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/rcu/tree.h"

namespace {

rcu_geom make(unsigned int ncpus, int leaf, bool exact = false)
{
	rcu_geom g{};
	g.nr_cpu_ids = ncpus;
	g.fanout_leaf = leaf;
	g.fanout_exact = exact;
	g.jiffies_till_first_fqs = ULONG_MAX;
	g.jiffies_till_next_fqs = ULONG_MAX;
	g.jiffies_till_sched_qs = ULONG_MAX;
	rcu_geometry_compute(&g);
	return g;
}

std::vector<rcu_geom_node> layout(const rcu_geom &g)
{
	std::vector<rcu_geom_node> n((size_t)g.num_nodes);
	EXPECT_EQ(rcu_geometry_layout(&g, n.data()), 0);
	return n;
}

TEST(RcuGeometry, ShapeTable)
{
	struct {
		unsigned int ncpus;
		int leaf;
		bool exact;
		int want_leaf;	// after validation
		int lvls;
		int lvl0, lvl1, lvl2;
		bool fallback;
	} cases[] = {
		{8, 16, false, 16, 1, 1, 0, 0, false},
		{100, 16, false, 16, 2, 1, 7, 0, false},
		{100, 16, true, 16, 2, 1, 7, 0, false},
		{512, 16, false, 16, 2, 1, 32, 0, false},
		{8192, 16, false, 16, 3, 1, 8, 512, false},  // the static shape
		{100, 1, false, 16, 3, 1, 8, 512, true},
		{100, 65, false, 16, 3, 1, 8, 512, true},
		{8, 1, false, 16, 3, 1, 8, 512, true},
		{4, 2, false, 2, 2, 1, 2, 0, false},
		{8192, 64, false, 64, 3, 1, 2, 128, false},
		// Fits three levels of fan-out 2 but not the node array.
		{8192, 2, false, 16, 3, 1, 8, 512, true},
	};
	for (auto &c : cases) {
		rcu_geom g = make(c.ncpus, c.leaf, c.exact);
		SCOPED_TRACE(testing::Message() << c.ncpus << " cpus, leaf " << c.leaf);
		EXPECT_EQ(g.fanout_leaf, c.want_leaf);
		EXPECT_EQ(g.num_lvls, c.lvls);
		EXPECT_EQ(g.num_lvl[0], c.lvl0);
		EXPECT_EQ(g.num_lvl[1], c.lvl1);
		EXPECT_EQ(g.num_lvl[2], c.lvl2);
		EXPECT_EQ(g.num_nodes, c.lvl0 + c.lvl1 + c.lvl2);
		EXPECT_LE(g.num_nodes, RCU_NUM_NODES);
		EXPECT_EQ(g.bad_fanout_leaf || g.too_many_cpus, c.fallback);
	}
}

TEST(RcuGeometry, ScanDelays)
{
	rcu_geom g = make(512, 16);
	EXPECT_EQ(g.jiffies_till_first_fqs, 5UL);
	EXPECT_EQ(g.jiffies_till_next_fqs, 5UL);
	EXPECT_EQ(g.jiffies_to_sched_qs, 102UL);
	EXPECT_TRUE(g.sched_qs_calculated);

	g = make(4, 16);
	EXPECT_EQ(g.jiffies_till_first_fqs, 3UL);
	EXPECT_EQ(g.jiffies_to_sched_qs, 100UL);

	rcu_geom h{};
	h.nr_cpu_ids = 8;
	h.fanout_leaf = 16;
	h.jiffies_till_first_fqs = 300;
	h.jiffies_till_next_fqs = 40;
	h.jiffies_till_sched_qs = ULONG_MAX;
	rcu_geometry_compute(&h);
	EXPECT_EQ(h.jiffies_to_sched_qs, 380UL);
	h.jiffies_till_sched_qs = 7;
	rcu_geometry_compute(&h);
	EXPECT_EQ(h.jiffies_to_sched_qs, 7UL);
	EXPECT_FALSE(h.sched_qs_calculated);
}

// Every CPU below nr_cpu_ids is in exactly one leaf; every node's range is
// the union of its children's; grpmask/grpnum name the child's slot.
void check_tree(const rcu_geom &g, const std::vector<rcu_geom_node> &n)
{
	int first_leaf = g.num_nodes - g.num_lvl[g.num_lvls - 1];
	int next_cpu = 0;
	for (int i = first_leaf; i < g.num_nodes; i++) {
		if (n[(size_t)i].grplo >= (int)g.nr_cpu_ids)
			continue;  // empty leaf of the static shape
		EXPECT_EQ(n[(size_t)i].grplo, next_cpu) << "leaf " << i;
		next_cpu = n[(size_t)i].grphi + 1;
	}
	EXPECT_EQ(next_cpu, (int)g.nr_cpu_ids);
	EXPECT_EQ(n[0].parent, -1);
	EXPECT_EQ(n[0].grplo, 0);
	EXPECT_EQ(n[0].grphi, (int)g.nr_cpu_ids - 1);
	for (int i = 1; i < g.num_nodes; i++) {
		const rcu_geom_node &c = n[(size_t)i];
		ASSERT_GE(c.parent, 0);
		ASSERT_LT(c.parent, i);
		const rcu_geom_node &p = n[(size_t)c.parent];
		EXPECT_EQ(c.level, p.level + 1);
		EXPECT_EQ(c.grpmask, 1UL << c.grpnum);
		if (c.grplo < (int)g.nr_cpu_ids) {
			EXPECT_GE(c.grplo, p.grplo);
			EXPECT_LE(c.grphi, p.grphi);
		}
	}
}

TEST(RcuGeometry, LayoutTable)
{
	struct {
		unsigned int ncpus;
		int leaf;
		bool exact;
	} cases[] = {{8, 16, false}, {100, 16, false}, {100, 16, true}, {512, 16, false},
		     {8192, 16, false}, {100, 1, false}, {100, 65, false}, {4, 2, false}};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.ncpus << " cpus, leaf " << c.leaf << " exact " << c.exact);
		rcu_geom g = make(c.ncpus, c.leaf, c.exact);
		check_tree(g, layout(g));
	}
}

TEST(RcuGeometry, HundredCpusBalancedAndExact)
{
	rcu_geom g = make(100, 16);
	auto n = layout(g);
	ASSERT_EQ(g.num_nodes, 8);
	EXPECT_EQ(n[1].grplo, 0);
	EXPECT_EQ(n[1].grphi, 14);  // balanced: ceil(100 / 7) = 15 per leaf
	EXPECT_EQ(n[7].grplo, 90);
	EXPECT_EQ(n[7].grphi, 99);
	EXPECT_EQ(n[7].grpnum, 6);
	EXPECT_EQ(n[7].parent, 0);

	g = make(100, 16, true);
	n = layout(g);
	EXPECT_EQ(n[1].grphi, 15);
	EXPECT_EQ(n[7].grplo, 96);
	EXPECT_EQ(n[7].grphi, 99);
}

TEST(RcuGeometry, EightCpusRootIsLeaf)
{
	rcu_geom g = make(8, 16);
	auto n = layout(g);
	ASSERT_EQ(g.num_nodes, 1);
	EXPECT_EQ(n[0].grplo, 0);
	EXPECT_EQ(n[0].grphi, 7);
	EXPECT_EQ(n[0].level, 0);
}

TEST(RcuGeometry, LevelsOutOfRangeRejected)
{
	rcu_geom g = make(8, 16);
	rcu_geom_node n[1];
	g.num_lvls = 0;
	EXPECT_EQ(rcu_geometry_layout(&g, n), -EINVAL);
	g.num_lvls = 4;
	EXPECT_EQ(rcu_geometry_layout(&g, n), -EINVAL);
}

} // namespace
