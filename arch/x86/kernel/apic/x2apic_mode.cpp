// x2APIC mode control: the system-wide record of whether the local APICs
// run as MSRs, the boot-time decision to enter or leave x2APIC mode, the
// per-CPU follow-up and the "nox2apic" and "x2apic_phys" options.
//
// Everything but x2apic_setup runs on the boot CPU before the others
// start; x2apic_setup touches only the calling CPU's MSRs.
#include <arch/apic.h>
#include <arch/i8259.h>
#include <arch/io_apic.h>
#include <arch/msr.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/printk.h>

#define X2APIC_ENABLE (1ULL << 10)
#define APIC_GLOBAL_ENABLE (1ULL << 11)
#define MSR_IA32_ARCH_CAPABILITIES 0x10a
#define ARCH_CAP_XAPIC_DISABLE (1ULL << 21)
#define MSR_IA32_XAPIC_DISABLE_STATUS 0xbd
#define LEGACY_XAPIC_DISABLED (1ULL << 0)

int x2apic_mode;
enum x2apic_state_id x2apic_state;
int x2apic_phys;
u32 x2apic_max_apicid;

bool boot_cpu_has_x2apic(void)
{
	return boot_cpu_data.x86_capability[2] & (1u << 21);
}

int x2apic_enabled(void)
{
	u64 msr;

	if (!boot_cpu_has_x2apic())
		return 0;
	if (rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		return 0;
	return !!(msr & X2APIC_ENABLE);
}

bool x2apic_hw_locked(void)
{
	u32 eax, ebx, ecx, edx;
	u64 val;

	if (boot_cpu_data.cpuid_level < 7)
		return false;
	cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
	if (!(edx & (1u << 29)))
		return false;
	if (rdmsrl_safe(MSR_IA32_ARCH_CAPABILITIES, &val) || !(val & ARCH_CAP_XAPIC_DISABLE))
		return false;
	if (rdmsrl_safe(MSR_IA32_XAPIC_DISABLE_STATUS, &val))
		return false;
	return val & LEGACY_XAPIC_DISABLED;
}

void __x2apic_enable(void)
{
	static bool said;
	u64 msr = native_read_msr(MSR_IA32_APICBASE);

	if (msr & X2APIC_ENABLE)
		return;
	native_write_msr(MSR_IA32_APICBASE, msr | X2APIC_ENABLE);
	if (!said) {
		said = true;
		pr_info("x2apic enabled\n");
	}
}

void __x2apic_disable(void)
{
	static bool said;
	u64 msr;

	if (!boot_cpu_has_apic())
		return;
	msr = native_read_msr(MSR_IA32_APICBASE);
	if (!(msr & X2APIC_ENABLE))
		return;
	// Leaving x2APIC mode needs a pass through the fully disabled state.
	native_write_msr(MSR_IA32_APICBASE, msr & ~(X2APIC_ENABLE | APIC_GLOBAL_ENABLE));
	native_write_msr(MSR_IA32_APICBASE, msr & ~X2APIC_ENABLE);
	if (!said) {
		said = true;
		pr_info("x2apic disabled\n");
	}
}

void x2apic_set_max_apicid(u32 apicid)
{
	x2apic_max_apicid = apicid;
}

static int __init setup_nox2apic(char *)
{
	if (x2apic_enabled()) {
		u32 apicid = (u32)native_read_msr(0x802);

		if (apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", apicid);
			return 0;
		}
		if (x2apic_hw_locked()) {
			pr_warn("APIC locked in x2apic mode, can't disable\n");
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	boot_cpu_data.x86_capability[2] &= ~(1u << 21);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

static int __init set_x2apic_phys_mode(char *)
{
	x2apic_phys = 1;
	return 0;
}
early_param("x2apic_phys", set_x2apic_phys_mode);

void __init check_x2apic(void)
{
	if (x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		x2apic_state = x2apic_hw_locked() ? X2APIC_ON_LOCKED : X2APIC_ON;
	} else if (!boot_cpu_has_x2apic()) {
		x2apic_state = X2APIC_DISABLED;
	}
}

void x2apic_setup(void)
{
	if (x2apic_state == X2APIC_ON_LOCKED) {
		__x2apic_enable();
		return;
	}
	if (x2apic_hw_locked())
		pr_warn("x2apic lock mismatch between BSP and AP.\n");
	if (x2apic_state < X2APIC_ON)
		__x2apic_disable();
	else
		__x2apic_enable();
}

static __init void try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;
	if (remap_mode != 1) {
		u32 apic_limit = 255;

		if (!x86_init.hyper.x2apic_available()) {
			enum x2apic_state_id prev = x2apic_state;

			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			x2apic_mode = 0;
			x2apic_state = X2APIC_DISABLED;
			if (prev == X2APIC_ON) {
				// The hardware is still in x2APIC mode: its ID comes
				// from the x2APIC ID register whatever the driver is.
				u32 x2apic_id = (u32)native_read_msr(0x802);

				if (x2apic_id >= 255)
					panic("Cannot disable x2apic, id: %08x\n", x2apic_id);
				if (x2apic_hw_locked()) {
					pr_warn("Cannot disable locked x2apic, id: %08x\n", x2apic_id);
				} else {
					__x2apic_disable();
					register_lapic_address(mp_lapic_addr);
				}
			}
			return;
		}
		if (x86_init.hyper.msi_ext_dest_id()) {
			virt_ext_dest_id = true;
			apic_limit = 32767;
		}
		x2apic_set_max_apicid(apic_limit);
		x2apic_phys = 1;
	}
	if (x2apic_state == X2APIC_OFF) {
		x2apic_mode = 1;
		x2apic_state = X2APIC_ON;
		__x2apic_enable();
	}
}

// Interrupt remapping comes with its own service; until then preparing
// it reports that there is none.
static int irq_remapping_prepare(void)
{
	return -ENODEV;
}

void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	int ret, ir_stat;

	if (skip_ioapic_setup) {
		pr_info("Not enabling interrupt remapping due to skipped IO-APIC setup\n");
		return;
	}
	ir_stat = irq_remapping_prepare();
	if (ir_stat < 0 && !boot_cpu_has_x2apic())
		return;
	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}
	local_irq_save(flags);
	legacy_pic->mask_all();
	mask_ioapic_entries();
	try_to_enable_x2apic(ir_stat);
	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic->restore_mask();
	local_irq_restore(flags);
}
