// The high-level half of x86 interrupt delivery: the device-interrupt
// entry that looks the vector up in this CPU's vector_irq, the wrappers
// every system-vector handler is built from, the handlers of the platform,
// posted-interrupt, thermal and IRQ-work vectors, and the per-CPU counters.
//
// Every handler runs on its own CPU with interrupts off; the counters and
// the current interrupt registers are touched only by their own CPU.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/irq.h>
#include <arch/io_apic.h>
#include <arch/irq_vectors.h>
#include <arch/irq_stack.h>
#include <arch/traps.h>
#include <orvek/entry-common.h>
#include <orvek/hardirq.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/irq_work.h>
#include <orvek/irqdesc.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/seq_file.h>
#include <orvek/ratelimit.h>
#include <orvek/smp.h>
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/vmalloc.h>
#include <orvek/vmalloc_map.h>
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/tsc.h>

static DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

#define IRQ_STACK_SIZE 16384

struct irq_stack {
	alignas(PAGE_SIZE) char stack[IRQ_STACK_SIZE];
};

// Each CPU's hard-interrupt stack lives in its per-CPU area and is used
// through a vmap mapping with a guard page below it.
static DEFINE_PER_CPU(struct irq_stack, irq_stack_backing_store);
DEFINE_PER_CPU(void *, hardirq_stack_ptr);
DEFINE_PER_CPU(bool, hardirq_stack_inuse);

int irq_init_percpu_irqstack(unsigned int cpu)
{
	struct page *pages[IRQ_STACK_SIZE / PAGE_SIZE];
	char *base = per_cpu_ptr(&irq_stack_backing_store, cpu)->stack;
	void *va;

	// A CPU that comes back online keeps its stack.
	if (per_cpu(hardirq_stack_ptr, cpu))
		return 0;
	for (unsigned int i = 0; i < IRQ_STACK_SIZE / PAGE_SIZE; i++)
		pages[i] = pfn_to_page(per_cpu_ptr_to_phys(base + i * PAGE_SIZE) >> PAGE_SHIFT);
	va = vmap(pages, IRQ_STACK_SIZE / PAGE_SIZE, VMF_MAP, PAGE_KERNEL);
	if (!va)
		return -ENOMEM;
	per_cpu(hardirq_stack_ptr, cpu) = (char *)va + IRQ_STACK_SIZE - 8;
	return 0;
}

struct pt_regs *get_irq_regs(void)
{
	return __this_cpu_read(__irq_regs);
}

struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = __this_cpu_read(__irq_regs);

	__this_cpu_write(__irq_regs, new_regs);
	return old;
}

void ack_bad_irq(unsigned int irq)
{
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

	if (__ratelimit(&rs))
		pr_err("unexpected IRQ trap at vector %02x\n", irq);
	apic_eoi();
}

static void __common_interrupt(struct pt_regs *regs, u32 vector)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct irq_desc *desc = __this_cpu_read(vector_irq[vector]);

	if (likely(vector_entry_is_desc(desc))) {
		handle_irq_desc(desc);
	} else {
		apic_eoi();
		if (desc == VECTOR_UNUSED) {
			static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
			if (__ratelimit(&rs))
				pr_emerg("%s: %d.%u No irq handler for vector\n", "__common_interrupt",
					 smp_processor_id(), vector);
		} else {
			__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
		}
	}
	set_irq_regs(old_regs);
}

void common_interrupt(struct pt_regs *regs, unsigned long error_code)
{
	u32 vector = (u32)(error_code & 0xff);

	sysvec_full(regs, [&] { __common_interrupt(regs, vector); });
}

void spurious_interrupt(struct pt_regs *regs, unsigned long error_code)
{
	u8 vector = (u8)(error_code & 0xff);

	sysvec_full(regs, [&] { handle_spurious_interrupt(vector); });
}

void sysvec_spurious_apic_interrupt(struct pt_regs *regs)
{
	sysvec_full(regs, [] { handle_spurious_interrupt(SPURIOUS_APIC_VECTOR); });
}

void sysvec_error_interrupt(struct pt_regs *regs)
{
	sysvec_full(regs, [] { __sysvec_error_interrupt(); });
}

void sysvec_irq_move_cleanup(struct pt_regs *regs)
{
	sysvec_full(regs, [&] { __sysvec_irq_move_cleanup(regs); });
}

void (*x86_platform_ipi_callback)(void);

void sysvec_x86_platform_ipi(struct pt_regs *regs)
{
	sysvec_full(regs, [&] {
		struct pt_regs *old_regs = set_irq_regs(regs);
		void (*cb)(void) = READ_ONCE(x86_platform_ipi_callback);

		apic_eoi();
		inc_irq_stat(x86_platform_ipis);
		if (cb)
			cb();
		set_irq_regs(old_regs);
	});
}

static void dummy_handler(void)
{
}

static void (*kvm_posted_intr_wakeup_handler)(void) = dummy_handler;

void kvm_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	if (handler) {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, handler);
	} else {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, dummy_handler);
		synchronize_rcu();
	}
}

void sysvec_kvm_posted_intr_ipi(struct pt_regs *regs)
{
	sysvec_simple(regs, [] {
		apic_eoi();
		inc_irq_stat(kvm_posted_intr_ipis);
	});
}

void sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		apic_eoi();
		inc_irq_stat(kvm_posted_intr_wakeup_ipis);
		READ_ONCE(kvm_posted_intr_wakeup_handler)();
	});
}

void sysvec_kvm_posted_intr_nested_ipi(struct pt_regs *regs)
{
	sysvec_simple(regs, [] {
		apic_eoi();
		inc_irq_stat(kvm_posted_intr_nested_ipis);
	});
}

// Thermal monitoring (power and performance drivers) hooks its
// interrupt handler in here once it exists; until then every thermal
// interrupt is unexpected.
static bool x86_thermal_enabled(void)
{
	return false;
}

void sysvec_thermal(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		inc_irq_stat(irq_thermal_count);
		if (!x86_thermal_enabled())
			pr_err("CPU%d: Unexpected LVT thermal interrupt!\n", smp_processor_id());
		apic_eoi();
	});
}

void sysvec_irq_work(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		apic_eoi();
		inc_irq_stat(apic_irq_work_irqs);
		irq_work_run();
	});
}

bool arch_irq_work_has_interrupt(void)
{
	return boot_cpu_has_apic() && !disable_apic;
}

void arch_irq_work_raise(void)
{
	if (!arch_irq_work_has_interrupt())
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic->wait_icr_idle();
}

// One row of /proc/interrupts per counter; a row with a vector is shown
// only while that system vector is installed, PLT only with a platform
// IPI handler.
struct irq_stat_row {
	const char *label;
	unsigned int irq_cpustat_t::*count;
	const char *desc;
	int vector;
};

static const struct irq_stat_row irq_stat_rows[] = {
	{ "NMI", &irq_cpustat_t::__nmi_count, "  Non-maskable interrupts\n", -1 },
	{ "LOC", &irq_cpustat_t::apic_timer_irqs, "  Local timer interrupts\n", -1 },
	{ "SPU", &irq_cpustat_t::irq_spurious_count, "  Spurious interrupts\n", -1 },
	{ "PMI", &irq_cpustat_t::apic_perf_irqs, "  Performance monitoring interrupts\n", -1 },
	{ "IWI", &irq_cpustat_t::apic_irq_work_irqs, "  IRQ work interrupts\n", -1 },
	{ "RTR", &irq_cpustat_t::icr_read_retry_count, "  APIC ICR read retries\n", -1 },
	{ "PLT", &irq_cpustat_t::x86_platform_ipis, "  Platform interrupts\n", -2 },
	{ "RES", &irq_cpustat_t::irq_resched_count, "  Rescheduling interrupts\n", -1 },
	{ "CAL", &irq_cpustat_t::irq_call_count, "  Function call interrupts\n", -1 },
	{ "TLB", &irq_cpustat_t::irq_tlb_count, "  TLB shootdowns\n", -1 },
	{ "TRM", &irq_cpustat_t::irq_thermal_count, "  Thermal event interrupts\n", -1 },
	{ "THR", &irq_cpustat_t::irq_threshold_count, "  Threshold APIC interrupts\n", -1 },
	{ "DFR", &irq_cpustat_t::irq_deferred_error_count, "  Deferred Error APIC interrupts\n", -1 },
	// MCE and MCP follow here once machine-check handling keeps its counters.
	{ "HYP", &irq_cpustat_t::irq_hv_callback_count, "  Hypervisor callback interrupts\n", HYPERVISOR_CALLBACK_VECTOR },
	{ "HRE", &irq_cpustat_t::irq_hv_reenlightenment_count, "  Hyper-V reenlightenment interrupts\n",
	  HYPERV_REENLIGHTENMENT_VECTOR },
	{ "HVS", &irq_cpustat_t::hyperv_stimer0_count, "  Hyper-V stimer0 interrupts\n", HYPERV_STIMER0_VECTOR },
};

static const struct irq_stat_row irq_posted_rows[] = {
	{ "PIN", &irq_cpustat_t::kvm_posted_intr_ipis, "  Posted-interrupt notification event\n", -1 },
	{ "NPI", &irq_cpustat_t::kvm_posted_intr_nested_ipis, "  Nested posted-interrupt event\n", -1 },
	{ "PIW", &irq_cpustat_t::kvm_posted_intr_wakeup_ipis, "  Posted-interrupt wakeup event\n", -1 },
};

static void show_irq_stat_rows(struct seq_file *p, int prec, const struct irq_stat_row *rows, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const struct irq_stat_row *r = &rows[i];

		if (r->vector == -2 && !x86_platform_ipi_callback)
			continue;
		if (r->vector >= 0 && !test_bit((unsigned long)r->vector, system_vectors))
			continue;
		seq_printf(p, "%*s: ", prec, r->label);
		unsigned int cpu;
		for_each_online_cpu(cpu)
			seq_printf(p, "%10u ", per_cpu_ptr(&irq_stat, cpu)->*r->count);
		seq_puts(p, r->desc);
	}
}

int arch_show_interrupts(struct seq_file *p, int prec)
{
	show_irq_stat_rows(p, prec, irq_stat_rows, ARRAY_SIZE(irq_stat_rows));
	seq_printf(p, "%*s: %10u\n", prec, "ERR", (unsigned int)atomic_read(&irq_err_count));
	seq_printf(p, "%*s: %10u\n", prec, "MIS", (unsigned int)atomic_read(&irq_mis_count));
	show_irq_stat_rows(p, prec, irq_posted_rows, ARRAY_SIZE(irq_posted_rows));
	return 0;
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const irq_cpustat_t *s = per_cpu_ptr(&irq_stat, cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	return sum;
}

u64 arch_irq_stat(void)
{
	return (u64)(s64)atomic_read(&irq_err_count);
}

// A CPU going offline, already out of the online mask, with interrupts
// off: its interrupts move elsewhere, and any still pending here in IRR
// is raised again at its new target.
void fixup_irqs(void)
{
	irq_migrate_all_off_this_cpu();
	// Let interrupts already on their way arrive; the delay loop may not
	// be calibrated, the TSC is.
	u64 start = rdtsc();
	while (tsc_khz && rdtsc() - start < (u64)tsc_khz)
		cpu_relax();

	for (unsigned int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = __this_cpu_read(vector_irq[vector]);

		if (!vector_entry_is_desc(desc))
			continue;
		u32 irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
		if (irr & (1u << (vector % 32))) {
			raw_spin_lock(&desc->lock);
			struct irq_data *data = irq_desc_get_irq_data(desc);
			if (data->chip->irq_retrigger) {
				data->chip->irq_retrigger(data);
				__this_cpu_write(vector_irq[vector], VECTOR_RETRIGGERED);
			}
			raw_spin_unlock(&desc->lock);
		}
		if (__this_cpu_read(vector_irq[vector]) != VECTOR_RETRIGGERED)
			__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
}
