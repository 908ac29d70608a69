// Cost of CPU hotplug and cross-CPU calls: time-stamp counter ticks per
// offline plus online cycle of one CPU, and per synchronous call to 1, 3
// and 7 other CPUs. Run with "-smp 8" (bench/cpuhp). Under "-icount
// shift=0" the ticks would be guest instructions, but with several CPUs
// that mode does not get past the first secondary CPU's start yet, so the
// figures are the host-dependent counter. It prints and never fails.
#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/ktest.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/smp.h>

namespace {

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

void nothing(void *)
{
}

} // namespace

KTEST(bench_cpuhp, offline_online_cycle)
{
	constexpr int kCycles = 4;
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	if (cpu >= nr_cpu_ids) {
		pr_info("bench_cpuhp: needs a second CPU\n");
		return;
	}
	u64 start = rdtsc_ordered();
	for (int i = 0; i < kCycles; i++) {
		KT_EXPECT_EQ(remove_cpu(cpu), 0);
		KT_EXPECT_EQ(add_cpu(cpu), 0);
	}
	u64 end = rdtsc_ordered();
	pr_info("bench_cpuhp: offline+online cycle: %llu TSC ticks\n", (end - start) / kCycles);
}

KTEST(bench_cpuhp, call_round_trip)
{
	constexpr int kCalls = 200;
	const unsigned int targets[] = {1, 3, 7};
	(void)t;

	for (unsigned int n : targets) {
		struct cpumask mask;
		unsigned int cpu, got = 0;

		cpumask_clear(&mask);
		for_each_online_cpu(cpu) {
			if (cpu == 0 || got == n)
				continue;
			cpumask_set_cpu(cpu, &mask);
			got++;
		}
		if (got < n) {
			pr_info("bench_cpuhp: %u CPUs: not enough online\n", n);
			continue;
		}
		preempt_disable();
		u64 start = rdtsc_ordered();
		for (int i = 0; i < kCalls; i++)
			smp_call_function_many(&mask, nothing, nullptr, true);
		u64 end = rdtsc_ordered();
		preempt_enable();
		pr_info("bench_cpuhp: call round trip to %u CPUs: %llu TSC ticks\n", n, (end - start) / kCalls);
	}
}
