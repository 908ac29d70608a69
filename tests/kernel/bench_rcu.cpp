// Cost of the RCU fast paths. Run under "-icount shift=0 -smp 1"
// (bench/rcu), where the time-stamp counter advances one per guest
// instruction, so the figures are instructions per operation. It prints
// and never fails: it is a benchmark, not a test.
#include <orvek/cpumask.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/rcutree.h>
#include <orvek/srcu.h>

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
		body(i);
		barrier();
	}
	return (rdtsc_ordered() - start) / BENCH_ROUNDS;
}

DEFINE_STATIC_SRCU(bench_srcu);
// Queued for good: before the scheduler no grace period invokes them.
static struct rcu_head bench_heads[BENCH_ROUNDS];

static void bench_cb(struct rcu_head *head)
{
	(void)head;
}

KTEST(bench_rcu, fast_paths)
{
	(void)t;
	u64 empty = per_round([](int) {});
	u64 rcu = per_round([](int) {
		rcu_read_lock();
		rcu_read_unlock();
	});
	u64 srcu = per_round([](int) {
		int idx = srcu_read_lock(&bench_srcu);
		srcu_read_unlock(&bench_srcu, idx);
	});
	u64 call = per_round([](int i) { call_rcu(&bench_heads[i], bench_cb); });
	printk(KERN_INFO "bench_rcu: instructions per operation: rcu_read_lock/rcu_read_unlock %llu, "
			 "srcu_read_lock/srcu_read_unlock %llu, call_rcu %llu\n",
	       rcu - empty, srcu - empty, call - empty);
}

// One expedited grace period, which interrupts every other online CPU.
// Under -icount (one CPU) the figure is instructions; bench/rcu's
// four-CPU target runs without -icount, which does not get past the
// start of the secondary CPUs yet, so there it is time-stamp ticks.
KTEST(bench_rcu, expedited_grace_period)
{
	(void)t;
	enum { ROUNDS = 200 };
	synchronize_rcu_expedited();
	u64 start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++)
		synchronize_rcu_expedited();
	u64 per = (rdtsc_ordered() - start) / ROUNDS;
	printk(KERN_INFO "bench_rcu: time-stamp ticks per synchronize_rcu_expedited on %u CPUs: %llu\n",
	       num_online_cpus(), per);
}
