// Vector matrix allocation rates: an ordinary allocate-and-free pair over
// one CPU and over all stand-in CPUs at several fill levels, and a managed
// allocate-and-free pair.
#include <benchmark/benchmark.h>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/irq.h>
#include <orvek/percpu.h>
#include <orvek/slab.h>

#include "../../kernel/irq/matrix.h"

namespace {

constexpr unsigned int kStart = 0x20, kEnd = 0xec;

struct matrix_fixture {
	struct irq_matrix *m;
	unsigned int ncpus;

	explicit matrix_fixture(unsigned int cpus) : ncpus(cpus)
	{
		m = irq_alloc_matrix(256, kStart, kEnd);
		for (unsigned int c = 0; c < cpus; c++) {
			host::set_cpu(c);
			irq_matrix_online(m);
		}
		host::set_cpu(0);
	}
	~matrix_fixture()
	{
		free_percpu(m->maps);
		kfree(m);
	}
	// Takes fill of every CPU's vectors first.
	void prefill(unsigned int fill)
	{
		struct cpumask one;
		unsigned int mapped;
		for (unsigned int c = 0; c < ncpus; c++) {
			cpumask_clear(&one);
			cpumask_set_cpu(c, &one);
			for (unsigned int i = 0; i < fill; i++)
				irq_matrix_alloc(m, &one, false, &mapped);
		}
	}
};

void BM_alloc_free(benchmark::State &state)
{
	unsigned int cpus = (unsigned int)state.range(0);
	matrix_fixture f(cpus);
	f.prefill((unsigned int)state.range(1));
	struct cpumask msk;
	cpumask_clear(&msk);
	for (unsigned int c = 0; c < cpus; c++)
		cpumask_set_cpu(c, &msk);
	unsigned int mapped;
	for (auto _ : state) {
		int v = irq_matrix_alloc(f.m, &msk, false, &mapped);
		benchmark::DoNotOptimize(v);
		irq_matrix_free(f.m, mapped, (unsigned int)v, false);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_alloc_free)->Args({1, 0})->Args({1, 150})->Args({8, 0})->Args({8, 150});

void BM_managed_alloc_free(benchmark::State &state)
{
	matrix_fixture f(8);
	struct cpumask msk;
	cpumask_clear(&msk);
	for (unsigned int c = 0; c < 8; c++)
		cpumask_set_cpu(c, &msk);
	irq_matrix_reserve_managed(f.m, &msk);
	unsigned int mapped;
	for (auto _ : state) {
		int v = irq_matrix_alloc_managed(f.m, &msk, &mapped);
		benchmark::DoNotOptimize(v);
		irq_matrix_free(f.m, mapped, (unsigned int)v, true);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_managed_alloc_free);

} // namespace

BENCHMARK_MAIN();
