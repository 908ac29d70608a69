// The shape of tree RCU's combining tree and the scan delays derived from
// the CPU count. Pure arithmetic: rcu_init_geometry (tree.cpp) applies the
// results to the global state and prints them.
#include <orvek/errno.h>
#include <orvek/kernel.h>

#include "tree.h"

extern "C" {

static void rcu_geometry_static_shape(struct rcu_geom *g)
{
	g->num_lvls = RCU_NUM_LVLS;
	g->num_lvl[0] = 1;
	g->num_lvl[1] = 8;
	g->num_lvl[2] = 512;
	g->num_nodes = RCU_NUM_NODES;
}

void rcu_geometry_compute(struct rcu_geom *g)
{
	unsigned long d = 3 + g->nr_cpu_ids / 256;
	unsigned long capacity[RCU_NUM_LVLS];

	g->adjusted = false;
	g->bad_fanout_leaf = false;
	g->too_many_cpus = false;
	g->sched_qs_calculated = false;
	rcu_geometry_static_shape(g);

	if (g->jiffies_till_first_fqs == ULONG_MAX)
		g->jiffies_till_first_fqs = d;
	if (g->jiffies_till_next_fqs == ULONG_MAX)
		g->jiffies_till_next_fqs = d;
	if (g->jiffies_till_sched_qs != ULONG_MAX) {
		g->jiffies_to_sched_qs = g->jiffies_till_sched_qs;
	} else {
		unsigned long j = g->jiffies_till_first_fqs + 2 * g->jiffies_till_next_fqs;
		unsigned long floor = 100 + g->nr_cpu_ids / 256;

		g->jiffies_to_sched_qs = j < floor ? floor : j;
		g->sched_qs_calculated = true;
	}

	if (g->fanout_leaf == RCU_FANOUT_LEAF && g->nr_cpu_ids == RCU_NR_CPUS)
		return;
	g->adjusted = true;
	if (g->fanout_leaf < 2 || g->fanout_leaf > (int)(sizeof(unsigned long) * 8)) {
		g->fanout_leaf = RCU_FANOUT_LEAF;
		g->bad_fanout_leaf = true;
		return;
	}

	capacity[0] = (unsigned long)g->fanout_leaf;
	for (int i = 1; i < RCU_NUM_LVLS; i++)
		capacity[i] = capacity[i - 1] * RCU_FANOUT;
	if (g->nr_cpu_ids > capacity[RCU_NUM_LVLS - 1]) {
		g->fanout_leaf = RCU_FANOUT_LEAF;
		g->too_many_cpus = true;
		return;
	}

	int lvls = 0;
	while (lvls < RCU_NUM_LVLS && g->nr_cpu_ids > capacity[lvls])
		lvls++;
	g->num_lvls = lvls + 1;
	g->num_nodes = 0;
	for (int i = 0; i < g->num_lvls; i++) {
		unsigned long cap = capacity[g->num_lvls - 1 - i];

		g->num_lvl[i] = (int)DIV_ROUND_UP(g->nr_cpu_ids, cap);
		g->num_nodes += g->num_lvl[i];
	}
	for (int i = g->num_lvls; i < RCU_NUM_LVLS; i++)
		g->num_lvl[i] = 0;

	// A small leaf fan-out with many CPU ids fits the three levels but
	// not the node array, which is sized for the default fan-out: fall
	// back as for too many CPUs rather than build past its end.
	if (g->num_nodes > RCU_NUM_NODES) {
		g->fanout_leaf = RCU_FANOUT_LEAF;
		g->too_many_cpus = true;
		rcu_geometry_static_shape(g);
	}
}

int rcu_geometry_layout(const struct rcu_geom *g, struct rcu_geom_node *nodes)
{
	int levelspread[RCU_NUM_LVLS];
	int first[RCU_NUM_LVLS];

	if (g->num_lvls < 1 || g->num_lvls > RCU_NUM_LVLS)
		return -EINVAL;

	first[0] = 0;
	for (int i = 1; i < g->num_lvls; i++)
		first[i] = first[i - 1] + g->num_lvl[i - 1];

	if (g->fanout_exact) {
		levelspread[g->num_lvls - 1] = g->fanout_leaf;
		for (int i = g->num_lvls - 2; i >= 0; i--)
			levelspread[i] = RCU_FANOUT;
	} else {
		int ccur = (int)g->nr_cpu_ids;

		for (int i = g->num_lvls - 1; i >= 0; i--) {
			levelspread[i] = (ccur + g->num_lvl[i] - 1) / g->num_lvl[i];
			ccur = g->num_lvl[i];
		}
	}

	int cpustride = 1;
	for (int i = g->num_lvls - 1; i >= 0; i--) {
		cpustride *= levelspread[i];
		for (int j = 0; j < g->num_lvl[i]; j++) {
			struct rcu_geom_node *n = &nodes[first[i] + j];

			n->grplo = j * cpustride;
			n->grphi = (j + 1) * cpustride - 1;
			if (n->grphi >= (int)g->nr_cpu_ids)
				n->grphi = (int)g->nr_cpu_ids - 1;
			n->level = (u8)i;
			if (i == 0) {
				n->grpnum = 0;
				n->grpmask = 0;
				n->parent = -1;
			} else {
				n->grpnum = (u8)(j % levelspread[i - 1]);
				n->grpmask = 1UL << n->grpnum;
				n->parent = first[i - 1] + j / levelspread[i - 1];
			}
		}
	}
	return 0;
}

} // extern "C"
