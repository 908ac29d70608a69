// The late boot dump of the interrupt controllers, printed when the APIC
// verbosity is not quiet: the 8259 pair, the local APICs of the first
// "show_lapic=" CPUs and every IO-APIC. The hardware is only read, except
// the 8259's in-service selection and the ESR clear before its read.
#include <arch/apic.h>
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kstrtox.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/string.h>

static int show_lapic = 1;

static int __init setup_show_lapic(char *arg)
{
	int num = -1;

	if (arg && !strcmp(arg, "all")) {
		show_lapic = 8192;
	} else if (arg && !kstrtoint(arg, 10, &num) && num >= 0) {
		show_lapic = num;
	}
	return 1;
}
__setup("show_lapic=", setup_show_lapic);

static void print_APIC_field(int base)
{
	printk(KERN_DEBUG);
	for (int i = 0; i < 8; i++)
		pr_cont("%08x", apic_read((u32)(base + i * 0x10)));
	pr_cont("\n");
}

static bool cpu_has_extapic(void)
{
	// CPUID 0x80000001 ECX bit 3.
	return boot_cpu_data.x86_capability[3] & (1u << 3);
}

static void print_local_APIC(void *)
{
	unsigned int i, v, ver, maxlvt;
	u64 icr;

	pr_debug("printing local APIC contents on CPU#%d/%d:\n", smp_processor_id(), read_apic_id());
	v = apic_read(APIC_ID);
	pr_info("... APIC ID:      %08x (%01x)\n", v, read_apic_id());
	v = apic_read(APIC_LVR);
	pr_info("... APIC VERSION: %08x\n", v);
	ver = APIC_LVR_VERSION(v);
	maxlvt = (unsigned int)lapic_get_maxlvt();

	v = apic_read(APIC_TASKPRI);
	pr_debug("... APIC TASKPRI: %08x (%02x)\n", v, v & APIC_TPRI_MASK);
	if (ver <= 0x13) {
		v = apic_read(APIC_ARBPRI);
		pr_debug("... APIC ARBPRI: %08x (%02x)\n", v, v & 0xff);
	}
	v = apic_read(APIC_PROCPRI);
	pr_debug("... APIC PROCPRI: %08x\n", v);
	if (maxlvt == 3) {
		v = apic_read(APIC_RRR);
		pr_debug("... APIC RRR: %08x\n", v);
	}
	v = apic_read(APIC_LDR);
	pr_debug("... APIC LDR: %08x\n", v);
	if (!x2apic_enabled()) {
		v = apic_read(APIC_DFR);
		pr_debug("... APIC DFR: %08x\n", v);
	}
	v = apic_read(APIC_SPIV);
	pr_debug("... APIC SPIV: %08x\n", v);

	pr_debug("... APIC ISR field:\n");
	print_APIC_field(APIC_ISR);
	pr_debug("... APIC TMR field:\n");
	print_APIC_field(APIC_TMR);
	pr_debug("... APIC IRR field:\n");
	print_APIC_field(APIC_IRR);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	pr_debug("... APIC ESR: %08x\n", v);

	icr = apic->icr_read();
	pr_debug("... APIC ICR: %08x\n", (u32)icr);
	pr_debug("... APIC ICR2: %08x\n", (u32)(icr >> 32));

	v = apic_read(APIC_LVTT);
	pr_debug("... APIC LVTT: %08x\n", v);
	if (maxlvt > 3) {
		v = apic_read(APIC_LVTPC);
		pr_debug("... APIC LVTPC: %08x\n", v);
	}
	v = apic_read(APIC_LVT0);
	pr_debug("... APIC LVT0: %08x\n", v);
	v = apic_read(APIC_LVT1);
	pr_debug("... APIC LVT1: %08x\n", v);
	if (maxlvt > 2) {
		v = apic_read(APIC_LVTERR);
		pr_debug("... APIC LVTERR: %08x\n", v);
	}
	v = apic_read(APIC_TMICT);
	pr_debug("... APIC TMICT: %08x\n", v);
	v = apic_read(APIC_TMCCT);
	pr_debug("... APIC TMCCT: %08x\n", v);
	v = apic_read(APIC_TDCR);
	pr_debug("... APIC TDCR: %08x\n", v);

	if (cpu_has_extapic()) {
		v = apic_read(APIC_EFEAT);
		maxlvt = (v >> 16) & 0xff;
		pr_debug("... APIC EFEAT: %08x\n", v);
		v = apic_read(APIC_ECTRL);
		pr_debug("... APIC ECTRL: %08x\n", v);
		for (i = 0; i < maxlvt; i++) {
			v = apic_read(APIC_EILVTn(i));
			pr_debug("... APIC EILVT%d: %08x\n", i, v);
		}
	}
	pr_cont("\n");
}

static void print_PIC(void)
{
	unsigned int v;
	unsigned long flags;

	if (!nr_legacy_irqs())
		return;
	pr_debug("\nprinting PIC contents\n");
	raw_spin_lock_irqsave(&i8259A_lock, flags);
	v = inb(PIC_SLAVE_IMR) << 8 | inb(PIC_MASTER_IMR);
	pr_debug("... PIC  IMR: %04x\n", v);
	v = inb(PIC_SLAVE_CMD) << 8 | inb(PIC_MASTER_CMD);
	pr_debug("... PIC  IRR: %04x\n", v);
	outb(0x0b, PIC_SLAVE_CMD);
	outb(0x0b, PIC_MASTER_CMD);
	v = inb(PIC_SLAVE_CMD) << 8 | inb(PIC_MASTER_CMD);
	outb(0x0a, PIC_SLAVE_CMD);
	outb(0x0a, PIC_MASTER_CMD);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	pr_debug("... PIC  ISR: %04x\n", v);
	v = inb(PIC_ELCR2) << 8 | inb(PIC_ELCR1);
	pr_debug("... PIC ELCR: %04x\n", v);
}

static int __init print_ICs(void)
{
	unsigned int cpu;

	if (apic_verbosity == APIC_QUIET)
		return 0;
	print_PIC();
	if (!boot_cpu_has_apic() && (!smp_found_config || disable_apic))
		return 0;
	preempt_disable();
	for_each_online_cpu(cpu) {
		if ((int)cpu >= show_lapic)
			break;
		smp_call_function_single((int)cpu, print_local_APIC, nullptr, 1);
	}
	preempt_enable();
	print_IO_APICs();
	return 0;
}
late_initcall(print_ICs);
