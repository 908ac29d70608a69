// Tick cost of the CPU-time timer check (run_posix_cpu_timers) with no
// timer, with one thread timer and with one process timer armed far
// ahead. Run under "-icount shift=0 -smp 1" (bench/posix_timers), where
// the time-stamp counter advances one per guest instruction, so the
// figures are instructions per tick check. It prints and never fails.
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/task_work.h>
#include <uapi/orvek/sigevent.h>

static inline u64 bench_rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

template <typename F> static u64 per_round(F body)
{
	unsigned long flags;

	local_irq_save(flags);
	u64 start = bench_rdtsc_ordered();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		body();
		barrier();
	}
	u64 cost = (bench_rdtsc_ordered() - start) / BENCH_ROUNDS;
	local_irq_restore(flags);
	return cost;
}

static u64 tick_check_with(clockid_t clk)
{
	struct sigevent ev = {};
	__kernel_timer_t id;

	ev.sigev_notify = SIGEV_NONE;
	if (do_timer_create(clk, &ev, nullptr, &id))
		return 0;
	struct itimerspec64 far = {};
	far.it_value.tv_sec = 3600;
	do_timer_settime(id, 0, &far, nullptr);
	u64 cost = per_round([] { run_posix_cpu_timers(); });
	do_timer_delete(id);
	// The deletion asks the next check to recompute the cache: let the
	// expiry work run, as the return to user mode would.
	run_posix_cpu_timers();
	task_work_run();
	return cost;
}

KTEST(bench_posix_timers, tick_check)
{
	(void)t;
	u64 empty = per_round([] {});
	u64 none = per_round([] { run_posix_cpu_timers(); });
	u64 thread = tick_check_with(CLOCK_THREAD_CPUTIME_ID);
	u64 process = tick_check_with(CLOCK_PROCESS_CPUTIME_ID);
	printk(KERN_INFO "bench_posix_timers: instructions per tick check: loop %llu, no timer %llu, "
			 "one thread timer %llu, one process timer %llu\n",
	       (unsigned long long)empty, (unsigned long long)(none - empty), (unsigned long long)(thread - empty),
	       (unsigned long long)(process - empty));
}
