// TSC frequency calibration (CPUID, a quick measurement against PIT
// counter 2, or a slow one checked by the HPET or the PM timer), the two
// TSC clock sources with the one-second refinement between them, and the
// scheduler clock driven by the TSC through a per-CPU conversion kept as
// a two-copy latch.
//
// Context: calibration and registration run on the boot CPU during boot,
// the measurements with interrupts disabled; the refinement runs from the
// system workqueue; sched_clock runs anywhere, readers never lock.

#include <orvek/acpi_pmtmr.h>
#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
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
#include <orvek/string.h>
#include <orvek/topology.h>
#include <orvek/workqueue.h>

#include <arch/hpet.h>
#include <arch/i8259.h>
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

// Written during boot only, except tsc_unstable, which is set once and
// never cleared.
static int tsc_unstable;
static int tsc_clocksource_reliable;
static int no_tsc_watchdog;
// The frequency came from the processor's crystal report: no refinement.
static bool tsc_known_freq;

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

// Invariant TSC (leaf 0x80000007 EDX bit 8): constant rate, and running
// through deep C-states.
static bool boot_cpu_has_constant_tsc(void)
{
	u32 eax, ebx, ecx, edx;

	if (boot_cpu_data.extended_cpuid_level < 0x80000007)
		return false;
	cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
	return edx & (1U << 8);
}

static bool boot_cpu_has_tsc_adjust(void)
{
	u32 eax, ebx, ecx, edx;

	if (boot_cpu_data.cpuid_level < 7)
		return false;
	cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
	return ebx & (1U << 1);
}

static int __init tsc_early_khz_setup(char *buf)
{
	return kstrtouint(buf, 0, &tsc_early_khz);
}
early_param("tsc_early_khz", tsc_early_khz_setup);

static int __init tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	if (!strcmp(str, "unstable"))
		mark_tsc_unstable("boot parameter");
	if (!strcmp(str, "nowatchdog"))
		no_tsc_watchdog = 1;
	return 1;
}
__setup("tsc=", tsc_setup);

static int __init notsc_setup(char *)
{
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_setup);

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

extern "C" void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	unsigned long flags;

	local_irq_save(flags);
	// The scheduler clock core is told of the idle sleep around the
	// change (sched_clock_idle_sleep_event) once it keeps a stable state.
	if (khz)
		__set_cyc2ns_scale(khz, cpu, tsc_now);
	local_irq_restore(flags);
}

static void tsc_enable_sched_clock(void)
{
	loops_per_jiffy = (unsigned long)tsc_khz * 1000 / HZ;
	use_tsc_delay();
	// The TSC_ADJUST bookkeeping (tsc_store_and_check_tsc_adjust) joins
	// here with the TSC synchronisation checks.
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
	if (crystal_khz)
		tsc_known_freq = true;
	if (!crystal_khz && boot_cpu_data.cpuid_level >= 0x16) {
		u32 eax_base_mhz, ebx, ecx;
		cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx);
		crystal_khz = eax_base_mhz * 1000 * eax_denominator / ebx_numerator;
	}
	if (!crystal_khz)
		return 0;
	if (boot_cpu_data.x86_model == 0x5c)
		tsc_clocksource_reliable = 1;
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
		WARN_ON(x86_platform.calibrate_cpu != native_calibrate_cpu);
		cpu_khz = (unsigned int)pit_hpet_ptimer_calibrate_cpu();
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

// ---- Slow calibration against the PIT, checked by a reference counter ----

#define MAX_RETRIES 5
#define TSC_DEFAULT_THRESHOLD 0x20000
#define ACPI_PM_OVRRUN (1ULL << 24)

// A TSC value read tightly around one reference read; all ones when every
// attempt was disturbed (by a system-management interrupt, say).
extern "C" u64 tsc_read_refs(u64 *p, int hpet)
{
	u64 thresh = tsc_khz ? tsc_khz >> 5 : TSC_DEFAULT_THRESHOLD;

	for (int i = 0; i < MAX_RETRIES; i++) {
		u64 t1 = rdtsc();
		if (hpet)
			*p = hpet_readl(HPET_COUNTER) & 0xFFFFFFFF;
		else
			*p = pmtmr_ioport ? (acpi_pm_read_verified() & 0xFFFFFF) : 0;
		u64 t2 = rdtsc();
		if (t2 - t1 < thresh)
			return t2;
	}
	return ULLONG_MAX;
}

extern "C" unsigned long calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2)
{
	if (hpet2 < hpet1)
		hpet2 += 0x100000000ULL;
	hpet2 -= hpet1;
	u64 tmp = hpet2 * hpet_readl(HPET_PERIOD);
	tmp /= 1000000;
	deltatsc *= 1000000;
	return tmp ? (unsigned long)(deltatsc / tmp) : ULONG_MAX;
}

extern "C" unsigned long calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2)
{
	if (!pm1 && !pm2)
		return ULONG_MAX;
	if (pm2 < pm1)
		pm2 += ACPI_PM_OVRRUN;
	pm2 -= pm1;
	u64 tmp = pm2 * 1000000000ULL;
	tmp = (u32)(tmp / ACPI_PM_FREQ_HZ);
	deltatsc *= 1000000;
	return tmp ? (unsigned long)(deltatsc / tmp) : ULONG_MAX;
}

// Counts TSC cycles while PIT counter 2 runs down latch; refuses the run
// when the loop was too short or disturbed (a gap of more than ten times
// the shortest one).
static unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, int loopmin)
{
	u64 tsc, t1, t2, delta;
	unsigned long tscmin = ULONG_MAX, tscmax = 0;
	int pitcnt;

	if (!nr_legacy_irqs()) {
		udelay(10000);
		udelay(10000);
		udelay(10000);
		udelay(10000);
		udelay(10000);
		return ULONG_MAX;
	}

	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb(latch & 0xff, 0x42);
	outb(latch >> 8, 0x42);

	tsc = t1 = t2 = rdtsc();
	pitcnt = 0;
	while ((inb(0x61) & 0x20) == 0) {
		t2 = rdtsc();
		delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)(u32)delta < tscmin)
			tscmin = (u32)delta;
		if ((unsigned long)(u32)delta > tscmax)
			tscmax = (u32)delta;
		pitcnt++;
	}

	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ULONG_MAX;
	return (unsigned long)((t2 - t1) / ms);
}

extern "C" unsigned long pit_hpet_ptimer_calibrate_cpu(void)
{
	u64 tsc1, tsc2, ref1, ref2;
	unsigned long tsc_pit_min = ULONG_MAX, tsc_ref_min = ULONG_MAX;
	unsigned long flags, latch = 11931UL, ms = 10, loopmin = 1000;
	int hpet = is_hpet_enabled(), i;

	for (i = 0; i < 3; i++) {
		unsigned long tsc_pit_khz;

		local_irq_save(flags);
		tsc1 = tsc_read_refs(&ref1, hpet);
		tsc_pit_khz = pit_calibrate_tsc((u32)latch, ms, (int)loopmin);
		tsc2 = tsc_read_refs(&ref2, hpet);
		local_irq_restore(flags);

		tsc_pit_min = min(tsc_pit_min, tsc_pit_khz);

		// No reference counter, or a disturbed reading: next pass.
		if (ref1 == ref2)
			continue;
		if (tsc1 == ULLONG_MAX || tsc2 == ULLONG_MAX)
			continue;

		tsc2 = tsc2 - tsc1;
		if (hpet)
			tsc2 = calc_hpet_ref(tsc2, ref1, ref2);
		else
			tsc2 = calc_pmtimer_ref(tsc2, ref1, ref2);
		tsc_ref_min = min(tsc_ref_min, (unsigned long)tsc2);

		unsigned long delta = ((u64)tsc_pit_min) * 100;
		delta /= (u32)tsc_ref_min;
		if (delta >= 90 && delta <= 110) {
			pr_info("PIT calibration matches %s. %d loops\n", hpet ? "HPET" : "PMTIMER", i + 1);
			return tsc_ref_min;
		}

		// A virtual machine's PIT may be too slow for 10 ms: the third
		// pass measures 50 ms.
		if (i == 1 && tsc_pit_min == ULONG_MAX) {
			latch = 59659UL;
			ms = 50;
			loopmin = 5000;
		}
	}

	if (tsc_pit_min == ULONG_MAX) {
		pr_warn("Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			pr_notice("No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ULONG_MAX) {
			pr_warn("HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("using %s reference calibration\n", hpet ? "HPET" : "PMTIMER");
		return tsc_ref_min;
	}

	if (!hpet && !ref1 && !ref2) {
		pr_info("Using PIT calibration value\n");
		return tsc_pit_min;
	}
	if (tsc_ref_min == ULONG_MAX) {
		pr_warn("HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return tsc_pit_min;
	}
	pr_warn("PIT calibration deviates from %s: %lu %lu\n", hpet ? "HPET" : "PMTIMER", tsc_pit_min, tsc_ref_min);
	pr_info("Using PIT calibration value\n");
	return tsc_pit_min;
}

extern "C" unsigned long native_calibrate_cpu(void)
{
	unsigned long tsc_freq = native_calibrate_cpu_early();

	if (!tsc_freq)
		tsc_freq = pit_hpet_ptimer_calibrate_cpu();
	return tsc_freq;
}

// ---- The TSC clock sources ----

static u64 read_tsc(struct clocksource *)
{
	asm volatile("lfence" ::: "memory");
	return rdtsc();
}

static void tsc_cs_mark_unstable(struct clocksource *)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	// The scheduler clock loses its stable state here
	// (clear_sched_clock_stable) once the scheduler clock core keeps one.
	pr_info("Marking TSC unstable due to clocksource watchdog\n");
}

// The vDSO's use of the TSC (enable), the TSC_ADJUST check on resume and
// the tick's stability report to the scheduler clock core join these with
// the vDSO, the synchronisation checks and the scheduler clock core.
static struct clocksource clocksource_tsc_early = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.name = "tsc-early",
	.list = LIST_HEAD_INIT(clocksource_tsc_early.list),
	.rating = 299,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY,
	.mark_unstable = tsc_cs_mark_unstable,
	.wd_list = LIST_HEAD_INIT(clocksource_tsc_early.wd_list),
};

static struct clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "tsc",
	.list = LIST_HEAD_INIT(clocksource_tsc.list),
	.rating = 300,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_VALID_FOR_HRES | CS_FLAG_MUST_VERIFY | CS_FLAG_VERIFY_PERCPU,
	.mark_unstable = tsc_cs_mark_unstable,
	.wd_list = LIST_HEAD_INIT(clocksource_tsc.wd_list),
};

extern "C" void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	pr_info("Marking TSC unstable due to %s\n", reason);
	clocksource_mark_unstable(&clocksource_tsc_early);
	clocksource_mark_unstable(&clocksource_tsc);
}

extern "C" int check_tsc_unstable(void)
{
	return tsc_unstable;
}

extern "C" void recalibrate_cpu_khz(void)
{
}

// Clustered APIC boxes (apic_is_clustered_box) are asked here once the
// local APIC topology exists; a single-node machine is never one.
extern "C" int unsynchronized_tsc(void)
{
	if (!boot_cpu_has_tsc() || tsc_unstable)
		return 1;
	if (boot_cpu_has_constant_tsc())
		return 0;
	if (tsc_clocksource_reliable)
		return 0;
	// Intel systems are normally all in step; others are not trusted
	// with more than one processor.
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL && num_possible_cpus() > 1)
		return 1;
	return 0;
}

static void tsc_disable_clocksource_watchdog(void)
{
	clocksource_tsc_early.flags &= ~CS_FLAG_MUST_VERIFY;
	clocksource_tsc.flags &= ~CS_FLAG_MUST_VERIFY;
}

static void tsc_refine_calibration_work(struct work_struct *work);
static struct delayed_work tsc_irqwork =
	__DELAYED_WORK_INITIALIZER(tsc_irqwork, tsc_refine_calibration_work, TIMER_IRQSAFE);

// Refinement state kept between the two runs; workqueue context only.
static u64 ref_start;
static u64 tsc_start = ULLONG_MAX;
static int refine_hpet;

// Measures the TSC over one second against the HPET or PM timer, then
// registers the final clock source in place of the early one.
static void tsc_refine_calibration_work(struct work_struct *)
{
	u64 tsc_stop, ref_stop;
	unsigned long freq, diff;
	unsigned int cpu;

	if (tsc_unstable)
		goto unreg;

	if (tsc_start == ULLONG_MAX) {
restart:
		refine_hpet = is_hpet_enabled();
		tsc_start = tsc_read_refs(&ref_start, refine_hpet);
		queue_delayed_work(system_wq, &tsc_irqwork, HZ);
		return;
	}

	tsc_stop = tsc_read_refs(&ref_stop, refine_hpet);
	// No reference counter: keep the early value.
	if (ref_start == ref_stop)
		goto out;
	if (tsc_stop == ULLONG_MAX)
		goto restart;

	if (refine_hpet)
		freq = calc_hpet_ref(tsc_stop - tsc_start, ref_start, ref_stop);
	else
		freq = calc_pmtimer_ref(tsc_stop - tsc_start, ref_start, ref_stop);

	// A deviation beyond 1 % means a disturbed measurement, not a
	// better one.
	diff = freq > tsc_khz ? freq - tsc_khz : tsc_khz - freq;
	if (freq && diff <= tsc_khz / 100) {
		tsc_khz = (unsigned int)freq;
		pr_info("Refined TSC clocksource calibration: %lu.%03lu MHz\n", (unsigned long)tsc_khz / 1000,
			(unsigned long)tsc_khz % 1000);
		// The TSC-deadline timers take the new rate here
		// (lapic_update_tsc_freq) once the local APIC timer exists.
		for_each_possible_cpu(cpu)
			set_cyc2ns_scale(tsc_khz, (int)cpu, tsc_stop);
	}

out:
	if (tsc_unstable)
		goto unreg;
	clocksource_register_khz(&clocksource_tsc, tsc_khz);
unreg:
	clocksource_unregister(&clocksource_tsc_early);
}

extern "C" int __init init_tsc_clocksource(void)
{
	if (!boot_cpu_has_tsc() || !tsc_khz)
		return 0;
	if (tsc_unstable) {
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}
	// A processor reporting NONSTOP_TSC_S3 would add the suspend-non-stop
	// flag here; the feature word comes with the processor features.
	if (tsc_known_freq) {
		clocksource_register_khz(&clocksource_tsc, tsc_khz);
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}
	queue_delayed_work(system_wq, &tsc_irqwork, 0);
	return 0;
}
device_initcall(init_tsc_clocksource);

extern "C" void __init tsc_init(void)
{
	if (x86_platform.calibrate_cpu == native_calibrate_cpu_early)
		x86_platform.calibrate_cpu = native_calibrate_cpu;

	// Without a TSC the TSC-deadline timer is off too; the feature word
	// is cleared here once it exists.
	if (!boot_cpu_has_tsc())
		return;

	if (!tsc_khz) {
		if (!determine_cpu_tsc_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			return;
		}
		tsc_enable_sched_clock();
	}

	// Every processor starts from the boot processor's conversion.
	struct cyc2ns *boot = this_cpu_ptr(&cyc2ns);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct cyc2ns *c = per_cpu_ptr(&cyc2ns, cpu);
		if (c == boot)
			continue;
		c->data[0] = boot->data[0];
		c->data[1] = boot->data[1];
		c->seq = 0;
	}

	lpj_fine = tsc_khz;

	if (boot_cpu_has_constant_tsc() && boot_cpu_has_tsc_adjust() && num_online_nodes() <= 2)
		tsc_disable_clocksource_watchdog();

	if (unsynchronized_tsc()) {
		mark_tsc_unstable("TSCs unsynchronized");
		return;
	}

	if (tsc_clocksource_reliable || no_tsc_watchdog)
		tsc_disable_clocksource_watchdog();

	clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
	// Always Running Timer conversion (ART) is detected here once the
	// TSC_ADJUST bookkeeping exists; it needs a non-virtual machine.
}
