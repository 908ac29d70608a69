// The CPU deadline heap against a model: after every change the root holds
// the latest deadline, the slots form a max-heap and every CPU's idx
// points at its own slot.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/sched.h>

#include "../../../kernel/sched/cpudeadline.h"

namespace {

constexpr unsigned int NCPUS = 8;

struct Heap {
	struct cpudl cp;
	std::map<int, u64> model;  // CPU -> deadline of the CPUs in the heap
	Heap()
	{
		for (unsigned int c = 0; c < NCPUS; c++)
			set_cpu_possible(c, true), set_cpu_present(c, true);
		EXPECT_EQ(cpudl_init(&cp), 0);
	}
	~Heap() { cpudl_cleanup(&cp); }

	void set(int cpu, u64 dl)
	{
		cpudl_set(&cp, cpu, dl);
		model[cpu] = dl;
	}
	void clear(int cpu, bool online = true)
	{
		cpudl_clear(&cp, cpu, online);
		model.erase(cpu);
	}
	void check()
	{
		ASSERT_EQ(cp.size, (int)model.size());
		for (int i = 1; i < cp.size; i++)
			ASSERT_FALSE(dl_time_before(cp.elements[(i - 1) / 2].dl, cp.elements[i].dl)) << "slot " << i;
		for (unsigned int c = 0; c < NCPUS; c++) {
			auto it = model.find((int)c);
			if (it == model.end()) {
				ASSERT_EQ(cp.elements[c].idx, IDX_INVALID) << "cpu " << c;
				continue;
			}
			int idx = cp.elements[c].idx;
			ASSERT_GE(idx, 0);
			ASSERT_LT(idx, cp.size);
			ASSERT_EQ(cp.elements[idx].cpu, (int)c);
			ASSERT_EQ(cp.elements[idx].dl, it->second);
			ASSERT_FALSE(cpumask_test_cpu(c, cp.free_cpus));
		}
		if (!model.empty()) {
			u64 latest = 0;
			for (auto &e : model)
				latest = e.second > latest ? e.second : latest;
			ASSERT_EQ(cp.elements[0].dl, latest);
		}
	}
};

TEST(Cpudl, RootIsLatestDeadline)
{
	Heap h;
	h.set(0, 10);
	h.set(1, 30);
	h.set(2, 20);
	h.check();
	EXPECT_EQ(cpudl_maximum(&h.cp), 1);
	h.set(1, 5);
	h.check();
	EXPECT_EQ(cpudl_maximum(&h.cp), 2);
}

TEST(Cpudl, ClearingLeavesFreeCpus)
{
	Heap h;
	h.set(3, 100);
	h.clear(3);
	h.check();
	EXPECT_EQ(h.cp.size, 0);
	EXPECT_TRUE(cpumask_test_cpu(3, h.cp.free_cpus));
	// Not in the heap: only the free mask changes.
	h.clear(5, false);
	h.check();
	EXPECT_FALSE(cpumask_test_cpu(5, h.cp.free_cpus));
}

TEST(Cpudl, RandomSetAndClearMatchModel)
{
	Heap h;
	std::mt19937 rng(42);
	for (int step = 0; step < 20000; step++) {
		int cpu = (int)(rng() % NCPUS);
		if (rng() % 3 == 0)
			h.clear(cpu);
		else
			h.set(cpu, 1000 + rng() % 500);
		h.check();
		if (HasFatalFailure())
			FAIL() << "step " << step;
	}
}

TEST(Cpudl, FindLaterCpu)
{
	Heap h;
	struct task_struct p = {};
	p.cpus_mask.bits[0] = 0x3;
	cpumask_var_t later;
	ASSERT_TRUE(zalloc_cpumask_var(&later, GFP_KERNEL));
	// Empty heap, no free CPU allowed.
	EXPECT_EQ(cpudl_find(&h.cp, &p, later), 0);
	h.set(0, 100);
	h.set(1, 200);
	p.dl.deadline = 150;
	EXPECT_EQ(cpudl_find(&h.cp, &p, later), 1);
	EXPECT_TRUE(cpumask_test_cpu(1, later));
	p.dl.deadline = 250;
	cpumask_clear(later);
	EXPECT_EQ(cpudl_find(&h.cp, &p, later), 0);
	// A free allowed CPU wins at once.
	h.clear(0);
	cpumask_clear(later);
	EXPECT_EQ(cpudl_find(&h.cp, &p, later), 1);
	EXPECT_TRUE(cpumask_test_cpu(0, later));
	free_cpumask_var(later);
}

} // namespace
