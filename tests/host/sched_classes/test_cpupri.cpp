// The CPU priority map: level conversion and the search for CPUs running
// less urgent work.
#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/sched.h>

#include "../../../kernel/sched/cpupri.h"

namespace {

constexpr unsigned int NCPUS = 4;

// A map over NCPUS possible and active CPUs, each at a given scheduler
// priority (99: no real-time task; 100: a deadline task).
struct Map {
	struct cpupri cp;
	Map()
	{
		for (unsigned int c = 0; c < NCPUS; c++) {
			set_cpu_possible(c, true);
			set_cpu_active(c, true);
		}
		EXPECT_EQ(cpupri_init(&cp), 0);
	}
	~Map() { cpupri_cleanup(&cp); }
	int count(int level) { return atomic_read(&cp.pri_to_cpu[level].count); }
};

struct task_struct make_task(int prio, unsigned long allowed = (1UL << NCPUS) - 1)
{
	struct task_struct p = {};
	p.prio = prio;
	p.cpus_mask.bits[0] = allowed;
	return p;
}

TEST(Cpupri, ConvertPrio)
{
	const struct {
		int prio, level;
	} cases[] = {{-1, -1}, {0, 99}, {1, 98}, {49, 50}, {98, 1}, {99, 0}, {100, 100}};
	for (auto &c : cases)
		EXPECT_EQ(cpupri_convert_prio(c.prio), c.level) << "prio " << c.prio;
}

TEST(Cpupri, FindsOnlyLowerLevels)
{
	// CPU levels and the CPUs a task may be sent to. A deadline CPU
	// (level 100) is never offered to a real-time task.
	const struct {
		const char *name;
		int cpu_prio[NCPUS];
		int task_prio;
		unsigned long allowed;
		int found;
		unsigned long mask;
	} cases[] = {
		{"idle CPUs first", {99, 50, 99, 0}, 10, 0xf, 1, 0x5},
		{"user priority 1 finds only level 0", {98, 97, 99, 99}, 98, 0xf, 1, 0xc},
		{"user priority 1 with no level 0", {98, 97, 0, 50}, 98, 0xf, 0, 0},
		{"least urgent real-time CPU", {50, 40, 0, 0}, 10, 0xf, 1, 0x1},
		{"never a deadline or equal CPU", {100, 0, 100, 0}, 0, 0xf, 0, 0},
		{"user priority 99 finds level 98", {100, 0, 1, 100}, 0, 0xf, 1, 0x4},
		{"allowed CPUs only", {99, 99, 50, 50}, 10, 0xc, 1, 0xc},
		{"nothing allowed below", {99, 99, 10, 10}, 20, 0xc, 0, 0},
	};
	for (auto &c : cases) {
		Map m;
		for (unsigned int cpu = 0; cpu < NCPUS; cpu++)
			cpupri_set(&m.cp, (int)cpu, c.cpu_prio[cpu]);
		struct task_struct p = make_task(c.task_prio, c.allowed);
		cpumask_var_t lowest;
		ASSERT_TRUE(zalloc_cpumask_var(&lowest, GFP_KERNEL));
		EXPECT_EQ(cpupri_find(&m.cp, &p, lowest), c.found) << c.name;
		if (c.found)
			EXPECT_EQ(cpumask_bits(lowest)[0], c.mask) << c.name;
		EXPECT_EQ(cpupri_find(&m.cp, &p, nullptr), c.found) << c.name << " (answer only)";
		free_cpumask_var(lowest);
	}
}

TEST(Cpupri, SetMovesOneCpuBetweenLevels)
{
	Map m;
	cpupri_set(&m.cp, 1, 89);  // level 10
	cpupri_set(&m.cp, 1, 89);
	EXPECT_EQ(m.count(10), 1);
	EXPECT_EQ(m.cp.cpu_to_pri[1], 10);
	cpupri_set(&m.cp, 1, 59);  // level 40
	EXPECT_EQ(m.count(10), 0);
	EXPECT_EQ(m.count(40), 1);
	EXPECT_TRUE(cpumask_test_cpu(1, m.cp.pri_to_cpu[40].mask));
	EXPECT_FALSE(cpumask_test_cpu(1, m.cp.pri_to_cpu[10].mask));
	cpupri_set(&m.cp, 1, CPUPRI_INVALID);
	EXPECT_EQ(m.count(40), 0);
	EXPECT_EQ(m.cp.cpu_to_pri[1], CPUPRI_INVALID);
}

// A fitness test that rejects every CPU does not hide the priority
// answer: the search is repeated without it.
TEST(Cpupri, FitnessFallsBackToPriority)
{
	Map m;
	for (unsigned int cpu = 0; cpu < NCPUS; cpu++)
		cpupri_set(&m.cp, (int)cpu, cpu == 2 ? 99 : 0);
	struct task_struct p = make_task(50);
	cpumask_var_t lowest;
	ASSERT_TRUE(zalloc_cpumask_var(&lowest, GFP_KERNEL));
	EXPECT_EQ(cpupri_find_fitness(&m.cp, &p, lowest, [](struct task_struct *, int) { return false; }), 1);
	EXPECT_EQ(cpumask_bits(lowest)[0], 0x4UL);
	EXPECT_EQ(cpupri_find_fitness(&m.cp, &p, lowest, [](struct task_struct *, int cpu) { return cpu != 2; }),
		  1);
	EXPECT_EQ(cpumask_bits(lowest)[0], 0x4UL);
	free_cpumask_var(lowest);
}

} // namespace
