// Benchmark, not a test: guest time per slab fast-path operation. Run
// under "-icount shift=0 -smp 1" (target bench_slab_kernel), where the
// time stamp counter advances one tick per executed instruction, so the
// figures are instructions per operation.
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/slab.h>

static inline unsigned long long bench_ticks(void)
{
	unsigned int lo, hi;

	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((unsigned long long)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

static void bench_kmalloc(size_t size)
{
	kfree(kmalloc(size, GFP_KERNEL)); // the CPU slab exists
	unsigned long long t0 = bench_ticks();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		void *p = kmalloc(size, GFP_KERNEL);
		asm volatile("" : : "r"(p) : "memory");
		kfree(p);
	}
	unsigned long long ticks = bench_ticks() - t0;
	pr_info("slab bench: kmalloc+kfree %zu bytes: %llu per pair\n", size, ticks / BENCH_ROUNDS);
}

KTEST(slab_bench, fast_paths)
{
	bench_kmalloc(64);
	bench_kmalloc(1024);

	struct kmem_cache *s = kmem_cache_create("bench-cache", 128, 0, 0, nullptr);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	unsigned long long t0 = bench_ticks();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		asm volatile("" : : "r"(p) : "memory");
		kmem_cache_free(s, p);
	}
	unsigned long long ticks = bench_ticks() - t0;
	pr_info("slab bench: kmem_cache_alloc+kmem_cache_free: %llu per pair\n", ticks / BENCH_ROUNDS);

	static void *objs[64];
	KT_EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 64, objs), 64);
	kmem_cache_free_bulk(s, 64, objs);
	t0 = bench_ticks();
	for (int i = 0; i < BENCH_ROUNDS / 10; i++) {
		kmem_cache_alloc_bulk(s, GFP_KERNEL, 64, objs);
		kmem_cache_free_bulk(s, 64, objs);
	}
	ticks = bench_ticks() - t0;
	pr_info("slab bench: 64-object bulk pair: %llu per pair\n", ticks / (BENCH_ROUNDS / 10));
	kmem_cache_destroy(s);
}
