// Per-CPU fast-path rates of the slab allocator on the host: kmalloc and
// kfree pairs of 64 and 1024 bytes, a cache allocation and free pair, and
// a 64-object bulk pair, over the page-allocator double of the host tests.
#include <benchmark/benchmark.h>

#include "kernel_names.h"
#include "slab_test.h"

#include <orvek/slab.h>

namespace {

void kmalloc_kfree(benchmark::State &state)
{
	slabtest::boot();
	size_t size = (size_t)state.range(0);
	kfree(kmalloc(size, GFP_KERNEL)); // the CPU slab exists
	for (auto _ : state) {
		void *p = kmalloc(size, GFP_KERNEL);
		benchmark::DoNotOptimize(p);
		kfree(p);
	}
}
BENCHMARK(kmalloc_kfree)->Arg(64)->Arg(1024);

void cache_alloc_free(benchmark::State &state)
{
	slabtest::boot();
	struct kmem_cache *s = kmem_cache_create("bench", 128, 0, 0, nullptr);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	for (auto _ : state) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		benchmark::DoNotOptimize(p);
		kmem_cache_free(s, p);
	}
	kmem_cache_destroy(s);
}
BENCHMARK(cache_alloc_free);

void bulk_pair(benchmark::State &state)
{
	slabtest::boot();
	struct kmem_cache *s = kmem_cache_create("bench-bulk", 64, 0, 0, nullptr);
	void *p[64];
	for (auto _ : state) {
		if (kmem_cache_alloc_bulk(s, GFP_KERNEL, 64, p) != 64)
			state.SkipWithError("bulk allocation failed");
		kmem_cache_free_bulk(s, 64, p);
	}
	state.SetItemsProcessed(state.iterations() * 64);
	kmem_cache_destroy(s);
}
BENCHMARK(bulk_pair);

} // namespace

BENCHMARK_MAIN();
