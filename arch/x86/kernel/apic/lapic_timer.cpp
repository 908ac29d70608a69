// The local APIC timer as each CPU's clock-event device: the device
// template, the one-time calibration of the bus clock on the boot CPU,
// the programming of the timer modes and the timer interrupt.
//
// Device operations run on the owning CPU with interrupts off (the
// clock-event layer calls them so); calibration runs on the boot CPU
// before the other CPUs start.
#include <arch/apic.h>
#include <arch/irq.h>
#include <arch/irq_vectors.h>
#include <arch/irq_stack.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/tsc.h>
#include <arch/x86_init.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/entry-common.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/io.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/string.h>

#define APIC_DIVISOR 16
#define LAPIC_CAL_LOOPS (HZ / 10)
#define TSC_DIVISOR 8
#define ACPI_PM_OVRRUN (1UL << 24)
#define PMTMR_TICKS_PER_SEC 3579545
#define PMTMR_EXPECTED_RATE ((PMTMR_TICKS_PER_SEC * 100UL) / HZ)

u32 lapic_timer_period;
int disable_apic_timer;
int local_apic_timer_c2_ok;

static int lapic_next_event(unsigned long delta, struct clock_event_device *)
{
	apic_write(APIC_TMICT, (u32)delta);
	return 0;
}

static int lapic_next_deadline(unsigned long delta, struct clock_event_device *)
{
	asm volatile("mfence; lfence" ::: "memory");
	wrmsrl(MSR_IA32_TSC_DEADLINE, rdtsc() + (u64)delta * TSC_DIVISOR);
	return 0;
}

static bool boot_cpu_has_tsc_deadline(void)
{
	return boot_cpu_data.x86_capability[2] & (1u << 24);
}

static bool boot_cpu_has_arat(void)
{
	u32 eax, ebx, ecx, edx;

	if (boot_cpu_data.cpuid_level < 6)
		return false;
	cpuid(6, &eax, &ebx, &ecx, &edx);
	return eax & (1u << 2);
}

static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	u32 lvtt_value = LOCAL_TIMER_VECTOR;

	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has_tsc_deadline())
		lvtt_value |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;
	apic_write(APIC_LVTT, lvtt_value);

	if (lvtt_value & APIC_LVT_TIMER_TSCDEADLINE) {
		asm volatile("mfence" ::: "memory");
		return;
	}
	apic_write(APIC_TDCR, (apic_read(APIC_TDCR) & ~0xfu) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

static int lapic_timer_shutdown(struct clock_event_device *evt)
{
	u32 v;

	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	if (v & APIC_LVT_TIMER_TSCDEADLINE)
		wrmsrl(MSR_IA32_TSC_DEADLINE, 0);
	else
		apic_write(APIC_TMICT, 0);
	return 0;
}

static int lapic_timer_set_periodic_oneshot(struct clock_event_device *evt, bool oneshot)
{
	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	__setup_APIC_LVTT(lapic_timer_period, oneshot, 1);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, false);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, true);
}

static void lapic_timer_broadcast(const struct cpumask *mask)
{
	apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

// Copied into every CPU's lapic_events; written only on the boot CPU
// during calibration.
static struct clock_event_device lapic_clockevent = {
	.set_next_event = lapic_next_event,
	.shift = 32,
	.features = CE_FEAT_PERIODIC | CE_FEAT_ONESHOT | CE_FEAT_C3STOP | CE_FEAT_DUMMY,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = lapic_timer_shutdown,
	.set_state_shutdown = lapic_timer_shutdown,
	.broadcast = lapic_timer_broadcast,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
};
DEFINE_PER_CPU(struct clock_event_device, lapic_events);

static void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (boot_cpu_has_arat()) {
		lapic_clockevent.features &= ~CE_FEAT_C3STOP;
		lapic_clockevent.rating = 150;
	}
	memcpy(levt, &lapic_clockevent, sizeof(*levt));
	levt->cpumask = cpumask_of(smp_processor_id());
	if (boot_cpu_has_tsc_deadline()) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CE_FEAT_PERIODIC | CE_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF, ~0UL);
	} else {
		clockevents_register_device(levt);
	}
}

static u64 mult_ns_to_counts(u64 ns, u32 mult, u32 shift)
{
	return (ns * mult) >> shift;
}

static u64 counts_to_ns(u64 counts, u32 mult, u32 shift)
{
	return (counts << shift) / mult;
}

static int __init lapic_init_clockevent(void)
{
	if (!lapic_timer_period)
		return -1;
	lapic_clockevent.mult = (u32)((((u64)lapic_timer_period / APIC_DIVISOR) << 32) / (NSEC_PER_SEC / HZ));
	lapic_clockevent.max_delta_ns = counts_to_ns(0x7FFFFFFF, lapic_clockevent.mult, lapic_clockevent.shift);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = counts_to_ns(0xF, lapic_clockevent.mult, lapic_clockevent.shift);
	lapic_clockevent.min_delta_ticks = 0xF;
	(void)mult_ns_to_counts;
	return 0;
}

// Calibration scratch values, boot CPU only.
static __initdata int lapic_cal_loops = -1;
static __initdata long lapic_cal_t1, lapic_cal_t2;
static __initdata unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
static __initdata long lapic_cal_pm1, lapic_cal_pm2;
static __initdata unsigned long lapic_cal_j1, lapic_cal_j2;

static u32 acpi_pm_read_early(void)
{
	if (!pmtmr_ioport)
		return 0;
	return inl((u16)pmtmr_ioport) & 0xffffffu;
}

static void __init lapic_cal_handler(struct clock_event_device *)
{
	unsigned long long tsc = rdtsc();
	unsigned long pm = acpi_pm_read_early();
	long tapic = (long)apic_read(APIC_TMCCT);

	switch (lapic_cal_loops++) {
	case 0:
		lapic_cal_t1 = tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = (long)pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = tapic;
		lapic_cal_tsc2 = tsc;
		if ((long)pm < lapic_cal_pm1)
			pm += ACPI_PM_OVRRUN;
		lapic_cal_pm2 = (long)pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

static int __init calibrate_by_pmtimer(long deltapm, long *delta, long *deltatsc)
{
	const long pm_100ms = (long)PMTMR_EXPECTED_RATE;
	const long pm_thresh = pm_100ms / 100;

	apic_printk(APIC_VERBOSE, "... PM-Timer delta = %ld\n", deltapm);
	if (!deltapm)
		return -1;
	if (deltapm > (pm_100ms - pm_thresh) && deltapm < (pm_100ms + pm_thresh)) {
		apic_printk(APIC_VERBOSE, "... PM-Timer result ok\n");
		return 0;
	}
	u64 res = (((u64)deltapm) * 1171742219ULL) >> 22;
	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n",
		(long)(res / 1000000));
	res = (((u64)(*delta)) * (u64)pm_100ms) / (u64)deltapm;
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, *delta);
	*delta = (long)res;
	res = (((u64)(*deltatsc)) * (u64)pm_100ms) / (u64)deltapm;
	apic_printk(APIC_VERBOSE, "TSC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, *deltatsc);
	*deltatsc = (long)res;
	return 0;
}

static void __init lapic_cal_wait_tick(u64 *tsc_ref, u64 tsc_perj, unsigned long *jif_ref)
{
	if (tsc_perj) {
		*tsc_ref += tsc_perj;
		while (rdtsc() < *tsc_ref)
			cpu_relax();
	} else {
		while (READ_ONCE(jiffies) == *jif_ref)
			cpu_relax();
		*jif_ref = READ_ONCE(jiffies);
	}
}

static int __init calibrate_APIC_clock(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	u64 tsc_perj = 0, tsc_ref = 0;
	unsigned long jif_ref;
	long delta, deltatsc;
	int pm_referenced = 0;

	if (boot_cpu_has_tsc_deadline())
		return 0;
	if (!lapic_init_clockevent()) {
		apic_printk(APIC_VERBOSE, "lapic timer already calibrated %d\n", lapic_timer_period);
		lapic_clockevent.features &= ~CE_FEAT_DUMMY;
		return 0;
	}
	apic_printk(APIC_VERBOSE, "Using local APIC timer interrupts.\ncalibrating APIC timer ...\n");

	local_irq_disable();
	__setup_APIC_LVTT(0xffffffff, 0, 0);
	jif_ref = READ_ONCE(jiffies);
	if (tsc_khz) {
		tsc_ref = rdtsc();
		tsc_perj = (u64)tsc_khz * 1000 / HZ;
	}
	local_irq_enable();

	while (lapic_cal_loops <= LAPIC_CAL_LOOPS) {
		lapic_cal_wait_tick(&tsc_ref, tsc_perj, &jif_ref);
		local_irq_disable();
		lapic_cal_handler(nullptr);
		local_irq_enable();
	}
	local_irq_disable();

	delta = lapic_cal_t1 - lapic_cal_t2;
	apic_printk(APIC_VERBOSE, "... lapic delta = %ld\n", delta);
	deltatsc = (long)(lapic_cal_tsc2 - lapic_cal_tsc1);
	pm_referenced = !calibrate_by_pmtimer(lapic_cal_pm2 - lapic_cal_pm1, &delta, &deltatsc);

	lapic_timer_period = (u32)((delta * APIC_DIVISOR) / LAPIC_CAL_LOOPS);
	lapic_init_clockevent();
	apic_printk(APIC_VERBOSE, "..... delta %ld\n", delta);
	apic_printk(APIC_VERBOSE, "..... mult: %u\n", lapic_clockevent.mult);
	apic_printk(APIC_VERBOSE, "..... calibration result: %u\n", lapic_timer_period);
	apic_printk(APIC_VERBOSE, "..... CPU clock speed is %ld.%04ld MHz.\n", (deltatsc / LAPIC_CAL_LOOPS) / (1000000 / HZ),
		    (deltatsc / LAPIC_CAL_LOOPS) % (1000000 / HZ));
	apic_printk(APIC_VERBOSE, "..... host bus clock speed is %u.%04u MHz.\n", lapic_timer_period / (1000000 / HZ),
		    lapic_timer_period % (1000000 / HZ));

	if (lapic_timer_period < (1000000 / HZ)) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return -1;
	}
	levt->features &= ~CE_FEAT_DUMMY;

	if (!pm_referenced && global_clock_event) {
		apic_printk(APIC_VERBOSE, "... verify APIC timer\n");
		levt->event_handler = lapic_cal_handler;
		lapic_timer_set_periodic(levt);
		lapic_cal_loops = -1;
		local_irq_enable();
		while (READ_ONCE(lapic_cal_loops) <= LAPIC_CAL_LOOPS)
			cpu_relax();
		local_irq_disable();
		lapic_timer_shutdown(levt);
		unsigned long deltaj = lapic_cal_j2 - lapic_cal_j1;
		apic_printk(APIC_VERBOSE, "... jiffies delta = %lu\n", deltaj);
		if (deltaj >= LAPIC_CAL_LOOPS - 2 && deltaj <= LAPIC_CAL_LOOPS + 2)
			apic_printk(APIC_VERBOSE, "... jiffies result ok\n");
		else
			levt->features |= CE_FEAT_DUMMY;
	}
	local_irq_enable();
	if (levt->features & CE_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

void __init setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		pr_info("Disabling APIC timer\n");
		if (num_possible_cpus() > 1) {
			lapic_clockevent.mult = 1;
			setup_APIC_timer();
		}
		return;
	}
	if (calibrate_APIC_clock()) {
		if (num_possible_cpus() > 1)
			setup_APIC_timer();
		return;
	}
	lapic_clockevent.features &= ~CE_FEAT_DUMMY;
	setup_APIC_timer();
	// amd_e400_c1e_apic_setup: the idle-state service sets up the AMD
	// E400 workaround here once it exists.
}

void setup_secondary_APIC_clock(void)
{
	setup_APIC_timer();
}

bool apic_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;
	if (!boot_cpu_has_apic() || disable_apic)
		return true;
	if (apic_intr_mode == APIC_PIC || apic_intr_mode == APIC_VIRTUAL_WIRE_NO_CONFIG)
		return true;
	if (!boot_cpu_has_arat())
		return true;
	if (boot_cpu_has_tsc_deadline())
		return false;
	if (disable_apic_timer)
		return true;
	return lapic_timer_period == 0;
}

static void local_apic_timer_interrupt(void)
{
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);

	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", smp_processor_id());
		lapic_timer_shutdown(evt);
		return;
	}
	inc_irq_stat(apic_timer_irqs);
	evt->event_handler(evt);
}

void sysvec_apic_timer_interrupt(struct pt_regs *regs)
{
	sysvec_full(regs, [&] {
		struct pt_regs *old_regs = set_irq_regs(regs);

		apic_eoi();
		local_apic_timer_interrupt();
		set_irq_regs(old_regs);
	});
}

// Intel family 6 models whose TSC-deadline timer needs a minimum
// microcode revision; `steppings` is a bit mask, 0 meaning any.
struct deadline_erratum {
	u8 model;
	u16 steppings;
	u32 min_rev;
};

static const struct deadline_erratum deadline_match[] = {
	{0x3f, 1u << 2, 0x3a},
	{0x3f, 1u << 4, 0x0f},
	{0x4f, 0, 0x0b000020},
	{0x56, 1u << 2, 0x00000011},
	{0x56, 1u << 3, 0x0700000e},
	{0x56, 1u << 4, 0x0f00000c},
	{0x56, 1u << 5, 0x0e000003},
	{0x55, 1u << 3, 0x01000136},
	{0x55, 1u << 4, 0x02000014},
	{0x55, 0xffe0, 0},
	{0x3c, 0, 0x22},
	{0x45, 0, 0x20},
	{0x46, 0, 0x17},
	{0x3d, 0, 0x25},
	{0x47, 0, 0x17},
	{0x4e, 0, 0xb2},
	{0x5e, 0, 0xb2},
	{0x8e, 0, 0x52},
	{0x9e, 0, 0x52},
};

static u32 microcode_revision(void)
{
	u32 eax, ebx, ecx, edx;

	native_write_msr(0x8b, 0);
	cpuid(1, &eax, &ebx, &ecx, &edx);
	return (u32)(native_read_msr(0x8b) >> 32);
}

void __init apic_check_deadline_errata(void)
{
	if (!boot_cpu_has_tsc_deadline() || (boot_cpu_data.x86_capability[2] & (1u << 31)))
		goto out;
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.x86 != 6)
		goto out;
	for (const auto &m : deadline_match) {
		if (m.model != boot_cpu_data.x86_model)
			continue;
		if (m.steppings && !(m.steppings & (1u << boot_cpu_data.x86_stepping)))
			continue;
		if (microcode_revision() >= m.min_rev)
			break;
		boot_cpu_data.x86_capability[2] &= ~(1u << 24);
		pr_err("[Firmware Bug]: TSC_DEADLINE disabled due to Errata; please update microcode to version: 0x%x (or later)\n",
		       m.min_rev);
		return;
	}
out:
	if (boot_cpu_has_tsc_deadline())
		pr_info("TSC deadline timer available\n");
}

static void __lapic_update_tsc_freq(void *)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (!boot_cpu_has_tsc_deadline())
		return;
	clockevents_update_freq(levt, tsc_khz * (1000 / TSC_DIVISOR));
}

void lapic_update_tsc_freq(void)
{
	on_each_cpu(__lapic_update_tsc_freq, nullptr, 0);
}

static int __init parse_disable_apic_timer(char *)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("noapictimer", parse_disable_apic_timer);

static int __init parse_nolapic_timer(char *)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("nolapic_timer", parse_nolapic_timer);

static int __init parse_lapic_timer_c2_ok(char *)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		boot_cpu_data.x86_capability[2] &= ~(1u << 24);
	return 0;
}
early_param("lapic", parse_lapic);
