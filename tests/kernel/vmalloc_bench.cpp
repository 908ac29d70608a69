// Benchmark, not a test: run under "-icount shift=0 -smp 1", where the
// time-stamp counter counts guest instructions, it prints instructions per
// vmalloc+vfree of 1 and 16 pages and per alloc_percpu+free_percpu pair.
#include <orvek/ktest.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/vmalloc.h>

static inline u64 read_tsc(void)
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

KTEST(vmalloc_bench, instructions_per_operation)
{
	enum { ROUNDS = 256 };
	const unsigned long pages[] = {1, 16};

	for (unsigned long n : pages) {
		u64 start = read_tsc();
		for (int i = 0; i < ROUNDS; i++) {
			void *p = vmalloc(n * 4096);
			KT_EXPECT(p != nullptr);
			vfree(p);
		}
		pr_info("bench: vmalloc+vfree %lu pages: %llu instructions\n", n,
			(unsigned long long)((read_tsc() - start) / ROUNDS));
	}

	u64 start = read_tsc();
	for (int i = 0; i < ROUNDS; i++) {
		void *p = __alloc_percpu(64, 8);
		KT_EXPECT(p != nullptr);
		free_percpu(p);
	}
	pr_info("bench: alloc_percpu+free_percpu: %llu instructions\n",
		(unsigned long long)((read_tsc() - start) / ROUNDS));
}
