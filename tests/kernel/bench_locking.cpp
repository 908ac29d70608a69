// Cost of uncontended lock pairs. Run under "-icount shift=0 -smp 1"
// (bench/locking), where the time-stamp counter advances one per guest
// instruction, so the figures are instructions per pair. It prints and
// never fails: it is a benchmark, not a test.
#include <orvek/ktest.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>

static inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

template <typename F> static u64 per_round(F body)
{
	u64 start = rdtsc_ordered();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		body();
		barrier();
	}
	return (rdtsc_ordered() - start) / BENCH_ROUNDS;
}

KTEST(bench_locking, uncontended_pairs)
{
	DEFINE_SPINLOCK(s);
	DEFINE_MUTEX(m);
	DECLARE_RWSEM(sem);
	(void)t;

	u64 empty = per_round([] {});
	u64 spin = per_round([&] {
		spin_lock(&s);
		spin_unlock(&s);
	});
	u64 mutex = per_round([&] {
		mutex_lock(&m);
		mutex_unlock(&m);
	});
	u64 rsem = per_round([&] {
		down_read(&sem);
		up_read(&sem);
	});
	printk(KERN_INFO "bench_locking: instructions per pair: spin_lock/spin_unlock %llu, "
			 "mutex_lock/mutex_unlock %llu, down_read/up_read %llu\n",
	       spin - empty, mutex - empty, rsem - empty);
}
