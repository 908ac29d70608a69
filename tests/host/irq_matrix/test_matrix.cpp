// Vector matrix: the edge cases of CPU choice, offline accounting, managed
// reservation roll-back and the boot-time rules, then a long random
// sequence of operations checked against a plain model of the maps and
// counters after every step.
#include <gtest/gtest.h>

#include <bitset>
#include <climits>
#include <random>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irq.h>
#include <orvek/percpu.h>
#include <orvek/slab.h>

#include "../../../kernel/irq/matrix.h"

namespace {

constexpr unsigned int kStart = 0x20, kEnd = 0xec, kCpus = 4;

struct Mask {
	struct cpumask m;
	Mask(std::initializer_list<unsigned int> cpus)
	{
		cpumask_clear(&m);
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
	}
};

struct MatrixTest : ::testing::Test {
	struct irq_matrix *m = nullptr;

	void SetUp() override
	{
		m = irq_alloc_matrix(256, kStart, kEnd);
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		host::set_cpu(0);
		free_percpu(m->maps);
		kfree(m);
	}
	struct cpumap *cm(unsigned int cpu)
	{
		return per_cpu_ptr(m->maps, cpu);
	}
	void online(std::initializer_list<unsigned int> cpus)
	{
		for (unsigned int c : cpus) {
			host::set_cpu(c);
			irq_matrix_online(m);
		}
		host::set_cpu(0);
	}
	// Allocates on cpu alone until it has n vectors available.
	void fill_to(unsigned int cpu, unsigned int n)
	{
		Mask one{cpu};
		unsigned int mapped;
		while (cm(cpu)->available > n)
			ASSERT_GE(irq_matrix_alloc(m, &one.m, false, &mapped), 0);
	}
};

TEST_F(MatrixTest, AllocationLimitsAndBounds)
{
	EXPECT_EQ(irq_alloc_matrix(257, kStart, kEnd), nullptr);
	online({0});
	EXPECT_EQ(m->alloc_size, kEnd - kStart);
	EXPECT_EQ(m->global_available, kEnd - kStart);
	// The only online CPU going down leaves nothing.
	EXPECT_EQ(irq_matrix_available(m, true), 0u);

	Mask none{};
	Mask zero{0};
	unsigned int mapped = 99;
	EXPECT_EQ(irq_matrix_alloc(m, &none.m, false, &mapped), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &none.m, &mapped), -EINVAL);
	EXPECT_EQ(mapped, 99u);
	// Every allocatable vector once, ascending, then -ENOSPC.
	for (unsigned int v = kStart; v < kEnd; v++)
		ASSERT_EQ(irq_matrix_alloc(m, &zero.m, false, &mapped), (int)v);
	EXPECT_EQ(irq_matrix_alloc(m, &zero.m, false, &mapped), -ENOSPC);
	EXPECT_EQ(m->global_available, 0u);
	EXPECT_EQ(m->total_allocated, kEnd - kStart);
}

struct ChoiceCase {
	const char *name;
	unsigned int avail0, avail1; // available vectors left on CPUs 0 and 1
	unsigned int expect_cpu;
};

TEST_F(MatrixTest, OrdinaryChoiceMostFreeLowestOnTie)
{
	static const ChoiceCase cases[] = {
		{"tie goes low", 10, 10, 0},
		{"more free wins", 9, 10, 1},
		{"more free wins low", 10, 9, 0},
		{"full never chosen", 0, 1, 1},
	};
	online({0, 1});
	for (const ChoiceCase &c : cases) {
		SCOPED_TRACE(c.name);
		fill_to(0, c.avail0);
		fill_to(1, c.avail1);
		// fill_to only lowers; restore by freeing up to the target.
		for (unsigned int cpu : {0u, 1u}) {
			unsigned int want = cpu ? c.avail1 : c.avail0;
			for (unsigned int v = kStart; v < kEnd && cm(cpu)->available < want; v++)
				if (test_bit(v, cm(cpu)->alloc_map))
					irq_matrix_free(m, cpu, v, false);
		}
		ASSERT_EQ(cm(0)->available, c.avail0);
		ASSERT_EQ(cm(1)->available, c.avail1);
		Mask both{0, 1};
		unsigned int mapped = 99;
		int v = irq_matrix_alloc(m, &both.m, false, &mapped);
		ASSERT_GE(v, 0);
		EXPECT_EQ(mapped, c.expect_cpu);
		irq_matrix_free(m, mapped, (unsigned int)v, false);
	}
	// Offline CPUs are not chosen even with more free vectors.
	irq_matrix_free(m, 0, kStart, false);
	host::set_cpu(1);
	irq_matrix_offline(m);
	host::set_cpu(0);
	Mask both{0, 1};
	unsigned int mapped;
	ASSERT_GE(irq_matrix_alloc(m, &both.m, false, &mapped), 0);
	EXPECT_EQ(mapped, 0u);
}

TEST_F(MatrixTest, ManagedChoiceFewestInUseHighestOnTie)
{
	online({0, 1, 2});
	Mask all{0, 1, 2};
	ASSERT_EQ(irq_matrix_reserve_managed(m, &all.m), 0);
	ASSERT_EQ(irq_matrix_reserve_managed(m, &all.m), 0);
	unsigned int mapped;
	ASSERT_EQ(irq_matrix_alloc_managed(m, &all.m, &mapped), (int)kStart);
	EXPECT_EQ(mapped, 2u); // all equal: highest
	ASSERT_GE(irq_matrix_alloc_managed(m, &all.m, &mapped), 0);
	EXPECT_EQ(mapped, 1u); // 2 has one in use
	// A managed vector freed stays kept; available does not move.
	unsigned int avl = cm(2)->available;
	irq_matrix_free(m, 2, kStart, true);
	EXPECT_TRUE(test_bit(kStart, cm(2)->managed_map));
	EXPECT_EQ(cm(2)->available, avl);
	EXPECT_EQ(cm(2)->managed_allocated, 0u);
	// Ordinary allocations avoid managed vectors.
	Mask two{2};
	EXPECT_EQ(irq_matrix_alloc(m, &two.m, false, &mapped), (int)kStart + 2);
}

TEST_F(MatrixTest, OfflineCpuKeepsVectorsOutOfGlobalCounts)
{
	online({0, 1});
	Mask one{1};
	unsigned int mapped;
	int v = irq_matrix_alloc(m, &one.m, false, &mapped);
	ASSERT_EQ(v, (int)kStart);
	unsigned int gavl = m->global_available, total = m->total_allocated;

	host::set_cpu(1);
	EXPECT_EQ(irq_matrix_allocated(m), 1u);
	irq_matrix_offline(m);
	EXPECT_EQ(m->global_available, gavl - cm(1)->available);
	EXPECT_EQ(m->total_allocated, total);
	gavl = m->global_available;
	unsigned int avl = cm(1)->available;
	irq_matrix_free(m, 1, (unsigned int)v, false);
	EXPECT_EQ(cm(1)->available, avl + 1);
	EXPECT_EQ(m->global_available, gavl);
	EXPECT_EQ(m->total_allocated, total);
	// Online again: available is kept, not recomputed.
	irq_matrix_online(m);
	EXPECT_EQ(m->global_available, gavl + avl + 1);
}

TEST_F(MatrixTest, ReserveManagedRollsBackOnFailure)
{
	online({0, 1, 2, 3});
	fill_to(2, 0);
	Mask all{0, 1, 2, 3};
	unsigned int gavl = m->global_available;
	EXPECT_EQ(irq_matrix_reserve_managed(m, &all.m), -ENOSPC);
	for (unsigned int cpu = 0; cpu < kCpus; cpu++) {
		SCOPED_TRACE(cpu);
		EXPECT_EQ(cm(cpu)->managed, 0u);
		EXPECT_TRUE(bitmap_empty(cm(cpu)->managed_map, 256));
	}
	EXPECT_EQ(m->global_available, gavl);
}

TEST_F(MatrixTest, MisuseWarnsWithoutChange)
{
	online({0});
	unsigned int gavl = m->global_available;
	irq_matrix_assign(m, kStart - 1);	  // outside the range
	irq_matrix_assign(m, kStart);
	irq_matrix_assign(m, kStart);		  // twice
	irq_matrix_free(m, 0, kStart + 1, false); // not allocated
	irq_matrix_free(m, 0, kEnd, false);	  // outside the range
	EXPECT_EQ(m->global_available, gavl - 1);
	EXPECT_EQ(cm(0)->allocated, 1u);
	Mask zero{0};
	irq_matrix_remove_managed(m, &zero.m); // none kept
	EXPECT_EQ(cm(0)->managed, 0u);

	// Over-reservation warns but counts.
	host::printk_clear();
	m->global_reserved = m->global_available;
	irq_matrix_reserve(m);
	EXPECT_NE(host::printk_log().find("Interrupt reservation exceeds available resources"), std::string::npos);
	EXPECT_EQ(irq_matrix_reserved(m), m->global_available + 1);
}

TEST_F(MatrixTest, SystemVectorsBeforeOnline)
{
	irq_matrix_assign_system(m, 0x80, false); // inside the range
	irq_matrix_assign_system(m, 0xf0, false); // outside
	EXPECT_EQ(m->systembits_inalloc, 1u);
	online({0});
	EXPECT_EQ(cm(0)->available, kEnd - kStart - 1);
	// Replacing a vector allocated by assignment on the boot CPU.
	irq_matrix_assign(m, 0x30);
	irq_matrix_assign_system(m, 0x30, true);
	EXPECT_FALSE(test_bit(0x30, cm(0)->alloc_map));
	EXPECT_EQ(cm(0)->allocated, 0u);
	EXPECT_EQ(m->total_allocated, 0u);
}

using MatrixDeathTest = MatrixTest;

TEST_F(MatrixDeathTest, SystemVectorRulesAreFatal)
{
	// The bit one past the maps is refused, not written past them.
	struct irq_matrix *small = irq_alloc_matrix(64, kStart, 0x30);
	ASSERT_NE(small, nullptr);
	EXPECT_DEATH(irq_matrix_assign_system(small, 64, false), "kernel BUG");
	EXPECT_DEATH(irq_matrix_assign_system(m, 256, false), "kernel BUG");
	free_percpu(small->maps);
	kfree(small);

	online({0});
	EXPECT_DEATH(irq_matrix_assign_system(m, 0x40, false), "kernel BUG");
	EXPECT_DEATH(irq_matrix_assign_system(m, 0x40, true), "kernel BUG"); // not allocated
	EXPECT_DEATH(irq_matrix_online(m), "kernel BUG");
	online({1});
	irq_matrix_assign(m, 0x40);
	EXPECT_DEATH(irq_matrix_assign_system(m, 0x40, true), "kernel BUG"); // two online
}

// ---- random sequence against a model ----

struct ModelCpu {
	std::bitset<256> alloc, managed;
	unsigned int available = 0, allocated = 0, nmanaged = 0, managed_allocated = 0;
	bool initialized = false, online = false;
};

struct Model {
	ModelCpu cpu[kCpus];
	std::bitset<256> system;
	unsigned int gavl = 0, greserved = 0, total = 0, online_maps = 0, sys_inalloc = 0;

	int lowest_free(const ModelCpu &c) const
	{
		for (unsigned int v = kStart; v < kEnd; v++)
			if (!c.alloc[v] && !c.managed[v] && !system[v])
				return (int)v;
		return -1;
	}
	static int lowest_managed_free(const ModelCpu &c)
	{
		for (unsigned int v = kStart; v < kEnd; v++)
			if (c.managed[v] && !c.alloc[v])
				return (int)v;
		return -1;
	}
};

struct Op {
	unsigned int vector, cpu;
	bool managed;
};

TEST_F(MatrixTest, RandomSequenceMatchesModel)
{
	Model md;
	std::mt19937 rng(12345);
	std::vector<Op> live;

	for (unsigned int v : {0x20u, 0x80u, 0xefu}) {
		irq_matrix_assign_system(m, v, false);
		md.system[v] = true;
		md.sys_inalloc += v >= kStart && v < kEnd;
	}

	auto do_online = [&](unsigned int c) {
		host::set_cpu(c);
		irq_matrix_online(m);
		ModelCpu &x = md.cpu[c];
		if (!x.initialized) {
			x.available = (kEnd - kStart) - x.nmanaged - md.sys_inalloc;
			x.initialized = true;
		}
		md.gavl += x.available;
		x.online = true;
		md.online_maps++;
	};
	for (unsigned int c = 0; c < kCpus; c++)
		do_online(c);

	for (int step = 0; step < 20000; step++) {
		SCOPED_TRACE(step);
		unsigned int bits = rng() % 15 + 1;
		struct cpumask msk;
		cpumask_clear(&msk);
		for (unsigned int c = 0; c < kCpus; c++)
			if (bits & (1u << c))
				cpumask_set_cpu(c, &msk);
		unsigned int mapped = 99;

		switch (rng() % 8) {
		case 0:
		case 1: { // ordinary allocation, sometimes against a reservation
			bool reserved = md.greserved && rng() % 2;
			int best = -1;
			unsigned int maxavl = 0;
			for (unsigned int c = 0; c < kCpus; c++)
				if ((bits & (1u << c)) && md.cpu[c].online && md.cpu[c].available > maxavl) {
					best = (int)c;
					maxavl = md.cpu[c].available;
				}
			int want = best < 0 ? -ENOSPC : md.lowest_free(md.cpu[best]);
			if (best >= 0 && want < 0)
				want = -ENOSPC;
			int got = irq_matrix_alloc(m, &msk, reserved, &mapped);
			ASSERT_EQ(got, want);
			if (got >= 0) {
				ASSERT_EQ(mapped, (unsigned int)best);
				ModelCpu &x = md.cpu[best];
				x.alloc[got] = true;
				x.allocated++;
				x.available--;
				md.total++;
				md.gavl--;
				md.greserved -= reserved;
				live.push_back({(unsigned int)got, (unsigned int)best, false});
			}
			break;
		}
		case 2:
		case 3: { // free a live vector
			if (live.empty())
				break;
			size_t i = rng() % live.size();
			Op op = live[i];
			live.erase(live.begin() + (long)i);
			irq_matrix_free(m, op.cpu, op.vector, op.managed);
			ModelCpu &x = md.cpu[op.cpu];
			x.alloc[op.vector] = false;
			x.allocated--;
			if (op.managed)
				x.managed_allocated--;
			if (x.online)
				md.total--;
			if (!op.managed) {
				x.available++;
				if (x.online)
					md.gavl++;
			}
			break;
		}
		case 4: { // managed reservation over the mask, rolled back on failure
			bool fits = true;
			for (unsigned int c = 0; c < kCpus; c++)
				if ((bits & (1u << c)) && md.lowest_free(md.cpu[c]) < 0)
					fits = false;
			int got = irq_matrix_reserve_managed(m, &msk);
			ASSERT_EQ(got, fits ? 0 : -ENOSPC);
			for (unsigned int c = 0; c < kCpus; c++) {
				if (!(bits & (1u << c)))
					continue;
				ModelCpu &x = md.cpu[c];
				int v = md.lowest_free(x);
				if (v < 0)
					break;
				x.managed[v] = true;
				if (!fits) {
					// The roll-back gives back the lowest unused managed
					// vector, which need not be the one just taken.
					x.managed[Model::lowest_managed_free(x)] = false;
					continue;
				}
				x.nmanaged++;
				if (x.online) {
					x.available--;
					md.gavl--;
				}
			}
			break;
		}
		case 5: { // managed allocation
			int best = -1;
			unsigned int low = UINT_MAX;
			for (unsigned int c = 0; c < kCpus; c++)
				if ((bits & (1u << c)) && md.cpu[c].online && md.cpu[c].managed_allocated <= low) {
					best = (int)c;
					low = md.cpu[c].managed_allocated;
				}
			int want = best < 0 ? -ENOSPC : Model::lowest_managed_free(md.cpu[best]);
			if (best >= 0 && want < 0)
				want = -ENOSPC;
			int got = irq_matrix_alloc_managed(m, &msk, &mapped);
			ASSERT_EQ(got, want);
			if (got >= 0) {
				ModelCpu &x = md.cpu[best];
				x.alloc[got] = true;
				x.allocated++;
				x.managed_allocated++;
				md.total++;
				live.push_back({(unsigned int)got, (unsigned int)best, true});
			}
			break;
		}
		case 6: { // remove unused managed vectors where there are some
			for (unsigned int c = 0; c < kCpus; c++) {
				if (!(bits & (1u << c)))
					continue;
				ModelCpu &x = md.cpu[c];
				int v = Model::lowest_managed_free(x);
				if (!x.nmanaged || v < 0) {
					bits &= ~(1u << c); // would warn: leave it out
					continue;
				}
				x.managed[v] = false;
				x.nmanaged--;
				if (x.online) {
					x.available++;
					md.gavl++;
				}
			}
			cpumask_clear(&msk);
			for (unsigned int c = 0; c < kCpus; c++)
				if (bits & (1u << c))
					cpumask_set_cpu(c, &msk);
			irq_matrix_remove_managed(m, &msk);
			break;
		}
		case 7: { // a CPU (not 0) goes down or comes back; reservations move
			unsigned int c = 1 + rng() % (kCpus - 1);
			if (md.cpu[c].online) {
				host::set_cpu(c);
				ASSERT_EQ(irq_matrix_available(m, true), md.gavl - md.cpu[c].available);
				ASSERT_EQ(irq_matrix_allocated(m), md.cpu[c].allocated - md.cpu[c].managed_allocated);
				irq_matrix_offline(m);
				md.gavl -= md.cpu[c].available;
				md.cpu[c].online = false;
				md.online_maps--;
			} else {
				do_online(c);
			}
			host::set_cpu(0);
			if (rng() % 2) {
				irq_matrix_reserve(m);
				md.greserved++;
			} else if (md.greserved) {
				irq_matrix_remove_reserved(m);
				md.greserved--;
			}
			break;
		}
		}

		ASSERT_EQ(m->global_available, md.gavl);
		ASSERT_EQ(m->global_reserved, md.greserved);
		ASSERT_EQ(m->total_allocated, md.total);
		ASSERT_EQ(m->online_maps, md.online_maps);
		for (unsigned int c = 0; c < kCpus; c++) {
			const ModelCpu &x = md.cpu[c];
			struct cpumap *k = cm(c);
			ASSERT_EQ(k->available, x.available) << "cpu " << c;
			ASSERT_EQ(k->allocated, x.allocated) << "cpu " << c;
			ASSERT_EQ(k->managed, x.nmanaged) << "cpu " << c;
			ASSERT_EQ(k->managed_allocated, x.managed_allocated) << "cpu " << c;
			ASSERT_EQ(k->online, x.online) << "cpu " << c;
			for (unsigned int v = 0; v < 256; v++) {
				ASSERT_EQ(test_bit(v, k->alloc_map), x.alloc[v]) << "cpu " << c << " vector " << v;
				ASSERT_EQ(test_bit(v, k->managed_map), x.managed[v]) << "cpu " << c << " vector " << v;
			}
		}
	}
}

} // namespace
