// Busy-wait delays: a calibrated decrement loop until the TSC is set up as
// the scheduler clock, then a TSC-timed wait.
//
// delay_fn is written only during boot on the boot CPU and read-only after.

#include <orvek/compiler.h>
#include <orvek/delay.h>
#include <orvek/init.h>
#include <orvek/preempt.h>
#include <orvek/smp.h>

#include <arch/processor.h>
#include <arch/tsc.h>

static void delay_loop(u64 loops)
{
	if (!loops)
		return;
	asm volatile("	test %0,%0	\n"
		     "	jz 3f		\n"
		     "	jmp 1f		\n"
		     ".align 16		\n"
		     "1:	jmp 2f	\n"
		     ".align 16		\n"
		     "2:	dec %0	\n"
		     "	jnz 2b		\n"
		     "3:	dec %0	\n"
		     : "+a"(loops)
		     :);
}

static u64 rdtsc_ordered_read(void)
{
	asm volatile("lfence" ::: "memory");
	return rdtsc();
}

// TSCs of different CPUs are not compared: after a migration the time
// already waited is kept and a new start is taken on the new CPU.
static void delay_tsc(u64 cycles)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	u64 bclock = rdtsc_ordered_read();

	for (;;) {
		u64 now = rdtsc_ordered_read();
		if (now - bclock >= cycles)
			break;
		preempt_enable();
		cpu_relax();
		preempt_disable();
		if (unlikely(cpu != smp_processor_id())) {
			cycles -= now - bclock;
			cpu = smp_processor_id();
			bclock = rdtsc_ordered_read();
		}
	}
	preempt_enable();
}

static void (*delay_fn)(u64) = delay_loop;

extern "C" void use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (delay_fn == delay_tsc) {
		*timer_val = (unsigned long)rdtsc();
		return 0;
	}
	return -1;
}

extern "C" void __delay(unsigned long loops)
{
	delay_fn(loops);
}

// xloops is the delay in 2^-32 s units; lpj * HZ/4 loops per quarter
// second keeps the product within 64 bits.
extern "C" void __const_udelay(unsigned long xloops)
{
	unsigned long lpj = loops_per_jiffy;
	u64 loops = ((u64)(u32)(xloops * 4) * (u64)(u32)(lpj * (1000 / 4))) >> 32;

	delay_fn(loops + 1);
}

extern "C" void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * 0x10c7);
}

extern "C" void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * 5);
}

extern "C" void udelay(unsigned long usecs)
{
	__udelay(usecs);
}

extern "C" void ndelay(unsigned long nsecs)
{
	__ndelay(nsecs);
}
