// Cost of a raised-and-run softirq and of a tasklet scheduled and run, on
// the boot CPU. Run under "-icount shift=0 -smp 1" (bench/softirq), where
// the time-stamp counter advances one per guest instruction, so the
// figures are instructions per round. It prints and never fails.
#include <arch/io.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>

static inline u64 bench_rdtsc(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

#define BENCH_ROUNDS 10000

template <typename F> static u64 bench_per_round(F body)
{
	u64 start = bench_rdtsc();
	for (int i = 0; i < BENCH_ROUNDS; i++) {
		body();
		barrier();
	}
	return (bench_rdtsc() - start) / BENCH_ROUNDS;
}

static void bench_action(struct softirq_action *)
{
}

static void bench_tasklet_fn(unsigned long)
{
}

KTEST(bench_softirq, raise_and_run)
{
	(void)t;
	// Softirqs run with interrupts enabled: keep both 8259s masked.
	u8 m1 = inb(0x21), m2 = inb(0xa1);
	outb(0xff, 0x21);
	outb(0xff, 0xa1);

	struct tasklet_struct tl;
	tasklet_init(&tl, bench_tasklet_fn, 0);
	open_softirq(NET_RX_SOFTIRQ, bench_action);

	u64 empty = bench_per_round([] {});
	u64 sirq = bench_per_round([] {
		raise_softirq(NET_RX_SOFTIRQ);
		do_softirq();
	});
	u64 tasklet = bench_per_round([&] {
		tasklet_schedule(&tl);
		do_softirq();
	});
	printk(KERN_INFO "bench_softirq: instructions per round: raise_softirq+run %llu, tasklet_schedule+run %llu\n",
	       sirq - empty, tasklet - empty);

	local_irq_disable();
	outb(m2, 0xa1);
	outb(m1, 0x21);
}
