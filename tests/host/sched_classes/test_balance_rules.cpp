// The load balancer's group classification, busiest-group choice and
// imbalance arithmetic.
#include <gtest/gtest.h>

#include "../../../kernel/sched/balance_rules.h"

namespace {

struct sg_lb_stats group(unsigned int nr, unsigned int weight, unsigned long cap, unsigned long util,
			 unsigned long runnable)
{
	struct sg_lb_stats s = {};
	s.sum_nr_running = s.sum_h_nr_running = nr;
	s.group_weight = weight;
	s.group_capacity = cap;
	s.group_util = util;
	s.group_runnable = runnable;
	return s;
}

TEST(BalanceRules, GroupClassify)
{
	const struct {
		const char *name;
		struct sg_lb_stats s;
		int extra;  // 1 imbalanced mark, 2 asym packing, 3 misfit load
		enum group_type type;
	} cases[] = {
		{"idle CPU left", group(1, 2, 2048, 1024, 1024), 0, group_has_spare},
		{"one task per CPU, little used", group(2, 2, 2048, 800, 800), 0, group_has_spare},
		{"one task per CPU, busy", group(2, 2, 2048, 1900, 1900), 0, group_fully_busy},
		{"runnable above capacity", group(2, 2, 2048, 1000, 2500), 0, group_fully_busy},
		{"more tasks than CPUs, busy", group(3, 2, 2048, 1900, 2000), 0, group_overloaded},
		{"more tasks than CPUs, runnable", group(3, 2, 2048, 100, 2500), 0, group_overloaded},
		{"more tasks than CPUs, light", group(3, 2, 2048, 100, 100), 0, group_has_spare},
		{"imbalanced mark", group(1, 2, 2048, 100, 100), 1, group_imbalanced},
		{"asym packing", group(1, 2, 2048, 100, 100), 2, group_asym_packing},
		{"misfit", group(1, 2, 2048, 100, 100), 3, group_misfit_task},
		{"overloaded wins over a mark", group(3, 2, 2048, 1900, 2000), 1, group_overloaded},
	};
	for (auto c : cases) {
		if (c.extra == 1)
			c.s.group_imbalanced = 1;
		if (c.extra == 2)
			c.s.group_asym_packing = 1;
		if (c.extra == 3)
			c.s.group_misfit_task_load = 500;
		EXPECT_EQ(group_classify(117, &c.s), c.type) << c.name;
	}
}

TEST(BalanceRules, BusierGroup)
{
	struct sg_lb_stats spare2 = group(1, 4, 4096, 100, 100), spare1 = group(3, 4, 4096, 100, 100);
	spare2.idle_cpus = 3;
	spare1.idle_cpus = 1;
	EXPECT_TRUE(lb_busier_group(&spare1, &spare2));
	EXPECT_FALSE(lb_busier_group(&spare2, &spare1));
	struct sg_lb_stats o1 = spare1, o2 = spare1;
	o1.group_type = o2.group_type = group_overloaded;
	o1.avg_load = 900;
	o2.avg_load = 800;
	EXPECT_TRUE(lb_busier_group(&o1, &o2));
	EXPECT_TRUE(lb_busier_group(&o1, &spare1));  // a higher type wins
	struct sg_lb_stats none = group(0, 4, 4096, 0, 0);
	none.group_type = group_overloaded;
	EXPECT_FALSE(lb_busier_group(&none, &spare1));	// no fair task to take
}

TEST(BalanceRules, Imbalance)
{
	struct lb_domain d = {};
	d.imbalance_pct = 117;
	d.prefer_sibling = true;
	d.idle = CPU_IDLE;

	const struct {
		const char *name;
		struct sg_lb_stats l, b;
		bool share_pkg;
		bool balanced;
		enum migration_type type;
		long imbalance;
	} cases[] = {
		// Two CPUs: 4 tasks on one, the other idle: move half the gap.
		{"spread tasks", group(0, 1, 1024, 0, 0), group(4, 1, 1024, 1024, 4096), true, false, migrate_task, 2},
		{"one task more", group(1, 1, 1024, 500, 500), group(2, 1, 1024, 1000, 1000), true, true, migrate_task, 0},
		{"busiest with one task", group(0, 1, 1024, 0, 0), group(1, 1, 1024, 1024, 1024), true, true,
		 migrate_task, 0},
		// Across caches the idle side takes its spare utilisation.
		{"spare utilisation", group(0, 2, 2048, 200, 200), group(6, 2, 2048, 2048, 6000), false, false,
		 migrate_util, 1848},
	};
	for (auto c : cases) {
		c.l.group_type = group_classify(d.imbalance_pct, &c.l);
		c.b.group_type = group_classify(d.imbalance_pct, &c.b);
		d.share_pkg = c.share_pkg;
		struct lb_decision r = lb_calculate_imbalance(&d, &c.l, &c.b);
		EXPECT_EQ(r.balanced, c.balanced) << c.name;
		if (!c.balanced) {
			EXPECT_EQ(r.migration_type, c.type) << c.name;
			EXPECT_EQ(r.imbalance, c.imbalance) << c.name;
		}
	}
}

TEST(BalanceRules, LoadImbalanceBetweenBusyGroups)
{
	// Both overloaded: move the smaller of the busiest's excess over the
	// domain average and the local shortfall below it.
	struct lb_domain d = {};
	d.imbalance_pct = 117;
	d.idle = CPU_NOT_IDLE;
	struct sg_lb_stats l = group(3, 1, 1024, 1024, 3000), b = group(6, 1, 1024, 1024, 6000);
	l.group_load = 3 * 1024;
	b.group_load = 6 * 1024;
	l.group_type = group_classify(117, &l);
	b.group_type = group_classify(117, &b);
	ASSERT_EQ(l.group_type, group_overloaded);
	ASSERT_EQ(b.group_type, group_overloaded);
	l.avg_load = l.group_load * 1024 / l.group_capacity;
	b.avg_load = b.group_load * 1024 / b.group_capacity;
	d.total_load = l.group_load + b.group_load;
	d.total_capacity = 2048;
	struct lb_decision r = lb_calculate_imbalance(&d, &l, &b);
	EXPECT_FALSE(r.balanced);
	EXPECT_EQ(r.migration_type, migrate_load);
	EXPECT_EQ(r.imbalance, 1536);
	// Within imbalance_pct of each other: balanced.
	b.avg_load = l.avg_load * 110 / 100;
	d.total_load = l.group_load + l.group_load * 110 / 100;
	EXPECT_TRUE(lb_calculate_imbalance(&d, &l, &b).balanced);
}

} // namespace
