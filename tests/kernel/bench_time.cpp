// Cost of the clock reads and of arming and disarming timers. Run under
// "-icount shift=0 -smp 1" (bench/time), where the time-stamp counter
// advances one per guest instruction, so the figures are instructions per
// operation. It prints and never fails: it is a benchmark, not a test.
#include <arch/tsc.h>
#include <orvek/hrtimer.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/timer.h>

static inline u64 bench_rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

template <typename F> static u64 per_round(F body)
{
	u64 start = bench_rdtsc_ordered();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		body();
		barrier();
	}
	return (bench_rdtsc_ordered() - start) / BENCH_ROUNDS;
}

static void bench_timer_fn(struct timer_list *)
{
}

static enum hrtimer_restart bench_hrtimer_fn(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

KTEST(bench_time, reads_and_timers)
{
	(void)t;
	volatile u64 sink = 0;
	struct timer_list tl;
	struct hrtimer hr;

	timer_setup(&tl, bench_timer_fn, 0);
	hrtimer_init(&hr, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hr.function = bench_hrtimer_fn;

	u64 empty = per_round([] {});
	u64 sched = per_round([&] { sink = sink + sched_clock(); });
	u64 mono = per_round([&] { sink = sink + (u64)ktime_get(); });
	u64 timer = per_round([&] {
		mod_timer(&tl, jiffies + 100);
		timer_delete(&tl);
	});
	u64 hrt = per_round([&] {
		hrtimer_start(&hr, 1000000, HRTIMER_MODE_REL);
		hrtimer_cancel(&hr);
	});
	printk(KERN_INFO "bench_time: instructions per operation: loop %llu, sched_clock %llu, ktime_get %llu, "
			 "timer add+delete %llu, hrtimer start+cancel %llu\n",
	       (unsigned long long)empty, (unsigned long long)(sched - empty), (unsigned long long)(mono - empty),
	       (unsigned long long)(timer - empty), (unsigned long long)(hrt - empty));
}
