// Cost of storing a record in the kernel log, with no console involved:
// the store path alone. Run under "-icount shift=0 -smp 1" (bench/printk),
// where the time-stamp counter advances one per guest instruction, so the
// figures are instructions per record. It prints and never fails.
#include <orvek/ktest.h>
#include <orvek/printk.h>

#include <stdarg.h>

#include "../../kernel/printk/internal.h"

static inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

static __printf(1, 2) int bench_store(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk_store(0, LOGLEVEL_DEBUG, nullptr, fmt, args);
	va_end(args);
	return n;
}

KTEST(bench_printk, store)
{
	(void)t;
	u64 start = rdtsc_ordered();
	for (int i = 0; i < BENCH_ROUNDS; i++)
		bench_store("bench_printk: record %d\n", i);
	u64 plain = (rdtsc_ordered() - start) / BENCH_ROUNDS;

	start = rdtsc_ordered();
	for (int i = 0; i < BENCH_ROUNDS; i++)
		bench_store("bench_printk: a longer record with several fields %d %s %lx %p\n", i, "text",
			    (unsigned long)i * 4099, (void *)&start);
	u64 longer = (rdtsc_ordered() - start) / BENCH_ROUNDS;
	printk(KERN_INFO "bench_printk: instructions per stored record: short %llu, long %llu\n", plain, longer);
}
