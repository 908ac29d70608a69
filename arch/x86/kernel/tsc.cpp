// TSC frequency calibration (CPUID, then a quick measurement against PIT
// counter 2) and the scheduler clock driven by the TSC through a per-CPU
// conversion kept as a two-copy latch.
//
// Context: calibration runs on the boot CPU during early boot with
// interrupts disabled; sched_clock runs anywhere, readers never lock.

#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/ktime.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

#include <arch/io.h>
#include <arch/x86_init.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/tsc.h>

#undef pr_fmt
#define pr_fmt(fmt) "tsc: " fmt

extern "C" {
unsigned int tsc_khz;
unsigned int cpu_khz;
}

static unsigned int tsc_early_khz;

// Per CPU: data[seq & 1] is the copy a reader uses; the writer bumps seq,
// writes data[0], bumps seq, writes data[1], so a reader interrupted by
// the writer still sees one consistent copy.
struct cyc2ns {
	struct cyc2ns_data data[2];
	unsigned int seq;
};

static DEFINE_PER_CPU(struct cyc2ns, cyc2ns);

// Written once, when the TSC conversion is installed on the boot CPU.
static bool use_tsc;

#define X86_FEATURE_TSC_BIT 4 // leaf 1 EDX

static bool boot_cpu_has_tsc(void)
{
	return boot_cpu_data.x86_capability[0] & (1U << X86_FEATURE_TSC_BIT);
}

static int __init tsc_early_khz_setup(char *buf)
{
	return kstrtouint(buf, 0, &tsc_early_khz);
}
early_param("tsc_early_khz", tsc_early_khz_setup);

static void cyc2ns_read(struct cyc2ns_data *out)
{
	struct cyc2ns *c = this_cpu_ptr(&cyc2ns);
	unsigned int seq;

	do {
		seq = __atomic_load_n(&c->seq, __ATOMIC_ACQUIRE);
		const struct cyc2ns_data *d = &c->data[seq & 1];
		out->cyc2ns_mul = READ_ONCE(d->cyc2ns_mul);
		out->cyc2ns_shift = READ_ONCE(d->cyc2ns_shift);
		out->cyc2ns_offset = READ_ONCE(d->cyc2ns_offset);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (unlikely(seq != __atomic_load_n(&c->seq, __ATOMIC_RELAXED)));
}

static u64 cycles_2_ns(u64 cyc)
{
	struct cyc2ns_data data;

	preempt_disable();
	cyc2ns_read(&data);
	u64 ns = (u64)(((unsigned __int128)cyc * data.cyc2ns_mul) >> data.cyc2ns_shift);
	ns += data.cyc2ns_offset;
	preempt_enable();
	return ns;
}

extern "C" void __set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	struct cyc2ns *c = per_cpu_ptr(&cyc2ns, cpu);
	struct cyc2ns_data data;

	u64 ns_now = cycles_2_ns(tsc_now);
	clocks_calc_mult_shift(&data.cyc2ns_mul, &data.cyc2ns_shift, (u32)khz, NSEC_PER_MSEC, 0);
	// User space reads the shift and expects it below 32.
	if (data.cyc2ns_shift == 32) {
		data.cyc2ns_shift = 31;
		data.cyc2ns_mul >>= 1;
	}
	data.cyc2ns_offset = ns_now - (u64)(((unsigned __int128)tsc_now * data.cyc2ns_mul) >> data.cyc2ns_shift);

	__atomic_store_n(&c->seq, c->seq + 1, __ATOMIC_RELEASE);
	c->data[0] = data;
	__atomic_store_n(&c->seq, c->seq + 1, __ATOMIC_RELEASE);
	c->data[1] = data;
}

extern "C" u64 native_sched_clock(void)
{
	if (likely(READ_ONCE(use_tsc)))
		return cycles_2_ns(rdtsc());
	// Before the TSC is calibrated: tick resolution.
	return (u64)(jiffies - INITIAL_JIFFIES) * (NSEC_PER_SEC / HZ);
}

extern "C" u64 native_sched_clock_from_tsc(u64 tsc)
{
	return cycles_2_ns(tsc);
}

// The paravirtual scheduler-clock hook points here until a paravirtual
// clock replaces it.
extern "C" u64 sched_clock(void)
{
	return native_sched_clock();
}

static void tsc_enable_sched_clock(void)
{
	// The TSC delay loop and the TSC_ADJUST bookkeeping take over here
	// once they exist (use_tsc_delay, tsc_store_and_check_tsc_adjust).
	int cpu = (int)smp_processor_id();
	per_cpu_ptr(&cyc2ns, cpu)->seq = 0;
	__set_cyc2ns_scale(tsc_khz, cpu, rdtsc());
	WRITE_ONCE(use_tsc, true);
}

// PIT counter 2, one-shot from 0xffff, gate on and speaker off.
static void pit_counter2_start(void)
{
	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);
	// The count starts on the next input edge: discard one reading.
	inb(0x42);
	inb(0x42);
}

// Waits while the counter's high byte reads val; *tscp is the TSC just
// before the last read that still saw it, *deltap how long that read took.
static bool pit_expect_msb(u8 val, u64 *tscp, unsigned long *deltap)
{
	u64 tsc = 0, prev_tsc = 0;
	int count;

	for (count = 0; count < 50000; count++) {
		inb(0x42);
		if (inb(0x42) != val)
			break;
		prev_tsc = tsc;
		tsc = rdtsc();
	}
	*deltap = (unsigned long)(rdtsc() - prev_tsc);
	*tscp = tsc;
	// Too few reads: the byte changed before we could measure it.
	return count > 5;
}

#define MAX_QUICK_PIT_MS 50
#define MAX_QUICK_PIT_ITERATIONS (MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256)

// Called with interrupts disabled. Measures the TSC over whole steps of
// the PIT's high byte, stopping as soon as the uncertainty of the two
// end readings falls below about 500 ppm of the interval.
extern "C" unsigned long quick_pit_calibrate(void)
{
	u64 tsc, delta;
	unsigned long d1, d2;
	unsigned int i;

	// Every PC this runs on has the legacy PIT and PIC; the check for
	// their absence comes with the interrupt controller set-up.
	pit_counter2_start();

	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (i = 1; i <= MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((u8)(0xff - i), &delta, &d2))
				break;
			delta -= tsc;
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			if (d1 + d2 >= delta >> 11)
				continue;
			// The byte must not have moved on by two steps.
			inb(0x42);
			if (inb(0x42) != (u8)(0xfe - i))
				break;
			delta *= PIT_TICK_RATE;
			delta /= (u64)i * 256 * 1000;
			pr_info("Fast TSC calibration using PIT\n");
			return (unsigned long)delta;
		}
	}
	pr_info("Fast TSC calibration failed\n");
	return 0;
}

extern "C" unsigned long native_calibrate_tsc(void)
{
	u32 eax_denominator, ebx_numerator, ecx_hz, edx;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x15)
		return 0;
	cpuid(0x15, &eax_denominator, &ebx_numerator, &ecx_hz, &edx);
	if (!eax_denominator || !ebx_numerator)
		return 0;

	unsigned int crystal_khz = ecx_hz / 1000;
	if (!crystal_khz && boot_cpu_data.x86_model == 0x5f)
		crystal_khz = 25000;
	// A reported crystal makes the frequency known (TSC_KNOWN_FREQ) once
	// the processor feature words exist.
	if (!crystal_khz && boot_cpu_data.cpuid_level >= 0x16) {
		u32 eax_base_mhz, ebx, ecx;
		cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx);
		crystal_khz = eax_base_mhz * 1000 * eax_denominator / ebx_numerator;
	}
	if (!crystal_khz)
		return 0;
	// The local APIC timer's period (crystal kHz * 1000 / HZ) is taken
	// from here by the APIC timer once it exists.
	return (unsigned long)crystal_khz * ebx_numerator / eax_denominator;
}

extern "C" unsigned long native_calibrate_cpu_early(void)
{
	unsigned long fast_calibrate = 0;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.cpuid_level >= 0x16) {
		u32 eax_base_mhz, ebx, ecx, edx;
		cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx);
		fast_calibrate = (unsigned long)eax_base_mhz * 1000;
	}
	// The model-specific register tables of Intel's low-power cores are
	// consulted here once they exist (cpu_khz_from_msr); other
	// processors have none.
	if (!fast_calibrate) {
		unsigned long flags;
		local_irq_save(flags);
		fast_calibrate = quick_pit_calibrate();
		local_irq_restore(flags);
	}
	return fast_calibrate;
}

extern "C" bool determine_cpu_tsc_frequencies(bool early)
{
	WARN_ON(cpu_khz || tsc_khz);

	if (early) {
		cpu_khz = (unsigned int)x86_platform.calibrate_cpu();
		tsc_khz = tsc_early_khz ? tsc_early_khz : (unsigned int)x86_platform.calibrate_tsc();
	} else {
		// The slow calibration against the PIT checked by the HPET or
		// the PM timer comes with those counters
		// (pit_hpet_ptimer_calibrate_cpu).
		return false;
	}

	if (!tsc_khz) {
		tsc_khz = cpu_khz;
	} else {
		unsigned long diff = cpu_khz > tsc_khz ? cpu_khz - tsc_khz : tsc_khz - cpu_khz;
		if (10 * diff > tsc_khz)
			cpu_khz = tsc_khz;
	}
	if (!tsc_khz)
		return false;

	pr_info("Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000, (unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("Detected %lu.%03lu MHz TSC", (unsigned long)tsc_khz / 1000, (unsigned long)tsc_khz % 1000);
	return true;
}

extern "C" void __init tsc_early_init(void)
{
	if (!boot_cpu_has_tsc())
		return;
	if (!determine_cpu_tsc_frequencies(true))
		return;
	tsc_enable_sched_clock();
}

// Sibling CPUs' loops-per-jiffy are reused once topology masks exist.
extern "C" unsigned long calibrate_delay_is_known(void)
{
	return 0;
}
