// Default contents of the platform operation tables.
#include <arch/x86_init.h>
#include <arch/mpspec.h>
#include <arch/realmode.h>
#include <arch/setup.h>
#include <orvek/dmi.h>

#include <arch/e820.h>
#include <arch/io_apic.h>
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/time.h>
#include <arch/mpspec.h>
#include <orvek/acpi.h>
#include <arch/pgtable_types.h>
#include <arch/timer.h>
#include <arch/tsc.h>

// Host tests of the early console link this table without the memory,
// IO-APIC, MP-table and ACPI code.
#ifdef ORVEK_HOST_TEST
#pragma weak e820__memory_setup_default
#pragma weak paging_init
#pragma weak probe_roms
#pragma weak reserve_standard_io_resources
#pragma weak dmi_setup
#pragma weak default_find_smp_config
#pragma weak default_get_smp_config
#pragma weak default_banner
#pragma weak reserve_real_mode
#pragma weak init_real_mode
#pragma weak native_calibrate_cpu_early
#pragma weak native_calibrate_tsc
#pragma weak mach_get_cmos_time
#pragma weak native_io_apic_read
#pragma weak acpi_generic_reduced_hw_init
#pragma weak apic_intr_mode_select
#pragma weak apic_intr_mode_init
#pragma weak hpet_time_init
#pragma weak init_ISA_irqs
#pragma weak native_init_IRQ
#pragma weak setup_boot_APIC_clock
#pragma weak setup_secondary_APIC_clock
#pragma weak native_restore_boot_irq_mode
#endif

#include <orvek/init.h>
#include <orvek/panic.h>

#include <arch/io.h>

extern "C" {

void x86_init_noop(void)
{
}

bool __init bool_x86_init_noop(void)
{
	return false;
}

void x86_op_int_noop(int cpu)
{
	(void)cpu;
}

static int __init iommu_init_noop(void)
{
	return 0;
}

static void iommu_shutdown_noop(void)
{
}

static void default_nmi_init(void)
{
}

static void __init x86_wallclock_init(void)
{
}

static bool enc_status_change_prepare_noop(unsigned long vaddr, int npages, bool enc)
{
	(void)vaddr, (void)npages, (void)enc;
	return true;
}

static bool enc_status_change_finish_noop(unsigned long vaddr, int npages, bool enc)
{
	(void)vaddr, (void)npages, (void)enc;
	return false;
}

static bool enc_tlb_flush_required_noop(bool enc)
{
	(void)enc;
	return false;
}

static bool enc_cache_flush_required_noop(void)
{
	return false;
}

bool is_ISA_range(u64 start, u64 end)
{
	return start >= 0xa0000 && end <= 0x100000;
}

#define NMI_REASON_PORT 0x61

unsigned char default_get_nmi_reason(void)
{
	return inb(NMI_REASON_PORT);
}

} // extern "C"

// Defaults whose code is not in the kernel yet. Reaching one means boot
// has gone further than the kernel can follow, so stop and name the step
// rather than run on with it skipped.
#define NOT_BUILT(ret, name, ...)                                \
	static ret name##_not_built(__VA_ARGS__)                 \
	{                                                        \
		panic(#name "() is not built yet"); \
	}

NOT_BUILT(struct irq_domain *, native_create_pci_msi_domain, void)
NOT_BUILT(int, pci_acpi_init, void)
NOT_BUILT(void, pcibios_irq_init, void)
NOT_BUILT(void, pcibios_fixup_irqs, void)
NOT_BUILT(void, x86_default_set_root_pointer, u64)
NOT_BUILT(u64, x86_default_get_root_pointer, void)

NOT_BUILT(int, mach_set_cmos_time, const struct timespec64 *)
NOT_BUILT(void, tsc_save_sched_clock_state, void)
NOT_BUILT(void, tsc_restore_sched_clock_state, void)



// Freed with the rest of boot memory.
struct x86_init_ops x86_init __initdata = {
	.resources = {
		.probe_roms = probe_roms,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = e820__memory_setup_default,
		.dmi_setup = dmi_setup,
	},
	.mpparse = {
		.setup_ioapic_ids = x86_init_noop,
		.find_smp_config = default_find_smp_config,
		.get_smp_config = default_get_smp_config,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.intr_mode_select = apic_intr_mode_select,
		.intr_mode_init = apic_intr_mode_init,
		.create_pci_msi_domain = native_create_pci_msi_domain_not_built,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = default_banner,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		.setup_percpu_clockev = setup_boot_APIC_clock,
		.timer_init = hpet_time_init,
		.wallclock_init = x86_wallclock_init,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.pci = {
		.arch_init = nullptr,
		.init = pci_acpi_init_not_built,
		.init_irq = pcibios_irq_init_not_built,
		.fixup_irqs = pcibios_fixup_irqs_not_built,
	},
	.hyper = {
		.init_platform = x86_init_noop,
		.guest_late_init = x86_init_noop,
		.x2apic_available = bool_x86_init_noop,
		.msi_ext_dest_id = bool_x86_init_noop,
		.init_mem_mapping = x86_init_noop,
		.init_after_bootmem = x86_init_noop,
	},
	.acpi = {
		.set_root_pointer = x86_default_set_root_pointer_not_built,
		.get_root_pointer = x86_default_get_root_pointer_not_built,
		.reduced_hw_early_init = acpi_generic_reduced_hw_init,
	},
};

struct x86_cpuinit_ops x86_cpuinit = {
	.setup_percpu_clockev = setup_secondary_APIC_clock,
	.early_percpu_clock_init = x86_init_noop,
	.fixup_cpu_id = nullptr,
};

// Meant to become read-only once boot memory is freed.
struct x86_platform_ops x86_platform = {
	.calibrate_cpu = native_calibrate_cpu_early,
	.calibrate_tsc = native_calibrate_tsc,
	.get_wallclock = mach_get_cmos_time,
	.set_wallclock = mach_set_cmos_time_not_built,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.save_sched_clock_state = tsc_save_sched_clock_state_not_built,
	.restore_sched_clock_state = tsc_restore_sched_clock_state_not_built,
	.apic_post_init = nullptr,
	.legacy = {},
	.set_legacy_features = nullptr,
	.realmode_reserve = reserve_real_mode,
	.realmode_init = init_real_mode,
	.hyper = {
		.pin_vcpu = x86_op_int_noop,
		.sev_es_hcall_prepare = nullptr,
		.sev_es_hcall_finish = nullptr,
	},
	.guest = {
		.enc_status_change_prepare = enc_status_change_prepare_noop,
		.enc_status_change_finish = enc_status_change_finish_noop,
		.enc_tlb_flush_required = enc_tlb_flush_required_noop,
		.enc_cache_flush_required = enc_cache_flush_required_noop,
	},
};

// Meant to become read-only once boot memory is freed.
struct x86_apic_ops x86_apic_ops = {
	.io_apic_read = native_io_apic_read,
	.restore = native_restore_boot_irq_mode,
};
