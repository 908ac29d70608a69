// Boot-CPU local APIC state: where the xAPIC page is, the boot CPU's APIC
// ID and version, and the options that switch the local APIC off or make
// the interrupt-controller code talk. All of it is written on the boot
// CPU during set-up and read-only afterwards.
#include <arch/apic.h>
#include <arch/fixmap.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <orvek/acpi.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/init.h>
#include <orvek/string.h>

#define X86_FEATURE_APIC_WORD 0
#define X86_FEATURE_APIC_BIT 9

int apic_verbosity;
int disable_apic;
unsigned long mp_lapic_addr;
unsigned long apic_phys;
u32 boot_cpu_physical_apicid = 0xffffffffu;
u8 boot_cpu_apic_version;

bool boot_cpu_has_apic(void)
{
	return boot_cpu_data.x86_capability[X86_FEATURE_APIC_WORD] & (1u << X86_FEATURE_APIC_BIT);
}

static void setup_clear_apic_feature(void)
{
	boot_cpu_data.x86_capability[X86_FEATURE_APIC_WORD] &= ~(1u << X86_FEATURE_APIC_BIT);
}

static u32 set_apic_id_bits(u32 id)
{
	return id << 24;
}

static volatile void *apic_mem(u32 reg)
{
	return (volatile void *)(fix_to_virt(FIX_APIC_BASE) + reg);
}

u32 native_apic_mem_read(u32 reg)
{
	return readl(apic_mem(reg));
}

void native_apic_mem_write(u32 reg, u32 v)
{
	writel(v, apic_mem(reg));
}

u32 read_apic_id(void)
{
	return apic->get_apic_id(apic->read(APIC_ID));
}

void native_apic_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;

	do {
		send_status = native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		// The per-CPU retry count arrives with the interrupt statistics.
		udelay(100);
	} while (timeout++ < 1000);
	return send_status;
}

// The pair is written with interrupts off so that an IPI sent from an
// interrupt handler cannot come between ICR2 and ICR.
void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	local_irq_save(flags);
	native_apic_mem_write(APIC_ICR2, set_apic_id_bits(id));
	native_apic_mem_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = native_apic_mem_read(APIC_ICR);
	u32 icr2 = native_apic_mem_read(APIC_ICR2);
	return icr1 | ((u64)icr2 << 32);
}

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	set_fixmap_nocache(FIX_APIC_BASE, address);
	apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped APIC to %16lx (%16lx)\n",
		    fix_to_virt(FIX_APIC_BASE), address);
	if (boot_cpu_physical_apicid == 0xffffffffu) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = APIC_LVR_VERSION(apic->read(APIC_LVR));
	}
}

// The TSC-deadline errata check belongs to the APIC timer, built later.
void __init init_apic_mappings(void)
{
	bool no_apic = false;

	if (!smp_found_config) {
		if (!boot_cpu_has_apic()) {
			pr_info("No local APIC present\n");
			pr_info("APIC: disable apic facility\n");
			disable_apic = 1;
			apic = &apic_noop;
			pr_info("APIC: switched to apic NOOP\n");
			no_apic = true;
		} else {
			mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
		}
	}
	if (no_apic)
		return;

	apic_phys = mp_lapic_addr;
	if (!acpi_lapic && !smp_found_config)
		register_lapic_address(apic_phys);

	u32 new_apicid = read_apic_id();
	if (boot_cpu_physical_apicid != new_apicid) {
		boot_cpu_physical_apicid = new_apicid;
		boot_cpu_apic_version = APIC_LVR_VERSION(apic->read(APIC_LVR));
	}
}

static int __init apic_set_verbosity(char *arg)
{
	if (!arg) {
		skip_ioapic_setup = 0;
		return 0;
	}
	if (strcmp("debug", arg) == 0) {
		apic_verbosity = APIC_DEBUG;
	} else if (strcmp("verbose", arg) == 0) {
		apic_verbosity = APIC_VERBOSE;
	} else {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic", apic_set_verbosity);

static int __init parse_nolapic(char *arg)
{
	(void)arg;
	disable_apic = 1;
	setup_clear_apic_feature();
	return 0;
}
early_param("nolapic", parse_nolapic);
static int __init parse_disableapic(char *arg)
{
	return parse_nolapic(arg);
}
early_param("disableapic", parse_disableapic);
