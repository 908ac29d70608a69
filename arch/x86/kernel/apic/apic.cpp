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
#include <orvek/errno.h>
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

// xAPIC only: the x2APIC mode is not entered by this kernel yet.
u32 read_apic_id(void)
{
	return native_apic_mem_read(APIC_ID) >> 24;
}

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	set_fixmap_nocache(FIX_APIC_BASE, address);
	apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped APIC to %16lx (%16lx)\n",
		    fix_to_virt(FIX_APIC_BASE), address);
	if (boot_cpu_physical_apicid == 0xffffffffu) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = APIC_LVR_VERSION(native_apic_mem_read(APIC_LVR));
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
