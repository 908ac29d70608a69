// The machine operations that end a restart, halt or power-off, the
// platform reset methods of an emergency restart, the BIOS restart through
// the real-mode blob, and the NMI shoot-down that stops every other CPU
// from any context.
//
// Context: everything here runs with interrupts disabled on the CPU that
// takes the machine down and takes no lock but rtc_lock (plain: interrupts
// are already off). crash_ipi_issued is a single store read by CPUs looping
// in NMI context; waiting_for_crash_ipi is atomic.
#include <arch/apic.h>
#include <arch/desc.h>
#include <arch/hpet.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/msr.h>
#include <arch/nmi.h>
#include <arch/pgtable.h>
#include <arch/pgtable_types.h>
#include <arch/irq_vectors.h>
#include <arch/processor.h>
#include <arch/realmode.h>
#include <arch/reboot.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/tboot.h>
#include <arch/timer.h>
#include <arch/traps.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/efi.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/reboot.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>

#define MSR_VM_HSAVE_PA 0xc0010117u
#define MSR_EFER_REG 0xc0000080u
#define EFER_SVME (1ULL << 12)
#define ACPI_FADT_RESET_REGISTER (1u << 10)
#define ACPI_ADR_SPACE_SYSTEM_IO 1

int reboot_emergency;
bool port_cf9_safe;

// ---- the reset methods on this machine ----

// The FADT's reset register, when the firmware offers one in I/O space
// (the only form a q35 or PC firmware uses) or memory.
static void acpi_reboot(void)
{
	const struct acpi_table_fadt *f = &acpi_gbl_FADT;
	const struct acpi_generic_address *rr = &f->reset_register;

	if (f->header.revision < 2 || !(f->flags & ACPI_FADT_RESET_REGISTER))
		return;
	if (rr->bit_width != 8 || rr->bit_offset != 0)
		return;
	switch (rr->space_id) {
	case ACPI_ADR_SPACE_SYSTEM_IO:
		outb(f->reset_value, (u16)rr->address);
		break;
	case ACPI_ADR_SPACE_SYSTEM_MEMORY:
		if (rr->address < (u64)max_pfn_mapped << PAGE_SHIFT)
			*(volatile u8 *)__va(rr->address) = f->reset_value;
		break;
	}
}

void mach_reboot_fixups(void)
{
}

static void hw_efi_reboot(enum reboot_mode mode)
{
	efi_reboot(mode, nullptr);
}

static void hw_bios_restart(void)
{
	machine_real_restart(0);
}

// An empty IDT and a breakpoint: the fault cannot be delivered, and the
// double and triple faults that follow reset the processor.
static void hw_triple_fault(void)
{
	idt_invalidate();
	asm volatile("int3" ::: "memory");
}

static u8 hw_inb(u16 port)
{
	return inb(port);
}

static void hw_outb(u8 v, u16 port)
{
	outb(v, port);
}

static void hw_udelay(unsigned long us)
{
	udelay(us);
}

static void hw_write_warm_flag(u16 v)
{
	*(volatile u16 *)__va(0x472) = v;
}

static const struct reboot_hw machine_reboot_hw = {
	.acpi_reboot = acpi_reboot,
	.efi_reboot = hw_efi_reboot,
	.bios_restart = hw_bios_restart,
	.triple_fault = hw_triple_fault,
	.mach_reboot_fixups = mach_reboot_fixups,
	.inb = hw_inb,
	.outb = hw_outb,
	.udelay = hw_udelay,
	.write_warm_flag = hw_write_warm_flag,
};

// ---- BIOS restart ----

void machine_real_restart(unsigned int type)
{
	struct {
		u32 offset;
		u16 selector;
	} __packed target;

	local_irq_disable();
	// Tell the BIOS POST to do a normal reboot.
	spin_lock(&rtc_lock);
	outb(0x8f, 0x70);
	outb(0x00, 0x71);
	spin_unlock(&rtc_lock);

	load_trampoline_pgtable();
	target.offset = real_mode_header->machine_real_restart_asm;
	target.selector = GDT_ENTRY_KERNEL32_CS * 8;
	asm volatile("ljmpl *%0" : : "m"(target), "D"(type) : "memory");
	for (;;)
		native_halt();
}

// ---- virtualization exit before a reset ----

static void (*cpu_emergency_virt_callback)(void);

void cpu_emergency_register_virt_callback(void (*callback)(void))
{
	if (WARN_ON_ONCE(READ_ONCE(cpu_emergency_virt_callback)))
		return;
	rcu_assign_pointer(cpu_emergency_virt_callback, callback);
}

void cpu_emergency_unregister_virt_callback(void (*callback)(void))
{
	if (WARN_ON_ONCE(READ_ONCE(cpu_emergency_virt_callback) != callback))
		return;
	rcu_assign_pointer(cpu_emergency_virt_callback, nullptr);
	synchronize_rcu();
}

static bool cpu_has_svm(void)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	if (c->x86_vendor != X86_VENDOR_AMD && c->x86_vendor != X86_VENDOR_HYGON)
		return false;
	return c->x86_capability[3] & (1u << 2);
}

static bool cpu_has_vmx(void)
{
	return boot_cpu_data.x86_capability[2] & (1u << 5);
}

void cpu_emergency_disable_virtualization(void)
{
	rcu_read_lock();
	void (*cb)(void) = rcu_dereference(cpu_emergency_virt_callback);
	if (cb)
		cb();
	rcu_read_unlock();

	if (cpu_has_svm()) {
		u64 efer;
		wrmsrl_safe(MSR_VM_HSAVE_PA, 0);
		if (!rdmsrl_safe(MSR_EFER_REG, &efer) && (efer & EFER_SVME)) {
			asm volatile("1: stgi\n2:\n" _ASM_EXTABLE(1b, 2b) ::: "memory");
			wrmsrl_safe(MSR_EFER_REG, efer & ~EFER_SVME);
		}
	}
}

// ---- NMI shoot-down ----

static int crashing_cpu = -1;
static nmi_shootdown_cb shootdown_callback;
static atomic_t waiting_for_crash_ipi;
static int crash_ipi_issued;

static int crash_nmi_callback(unsigned int, struct pt_regs *regs)
{
	int cpu = (int)smp_processor_id();

	if (cpu == crashing_cpu)
		return NMI_HANDLED;
	local_irq_disable();
	if (shootdown_callback)
		shootdown_callback(cpu, regs);
	cpu_emergency_disable_virtualization();
	atomic_dec(&waiting_for_crash_ipi);
	native_halt();
	for (;;)
		cpu_relax();
}

void nmi_shootdown_cpus(nmi_shootdown_cb callback)
{
	local_irq_disable();
	if (WARN_ONCE(READ_ONCE(crash_ipi_issued), "Shootdown already issued\n"))
		return;
	crashing_cpu = (int)smp_processor_id();
	shootdown_callback = callback;
	atomic_set(&waiting_for_crash_ipi, (int)num_online_cpus() - 1);
	set_emergency_nmi_handler(NMI_LOCAL, crash_nmi_callback);
	apic_send_IPI_allbutself(NMI_VECTOR);
	WRITE_ONCE(crash_ipi_issued, 1);
	for (int msecs = 1000; atomic_read(&waiting_for_crash_ipi) > 0 && msecs; msecs--)
		udelay(1000);
}

void run_crash_ipi_callback(struct pt_regs *regs)
{
	if (READ_ONCE(crash_ipi_issued))
		crash_nmi_callback(0, regs);
}

void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}
}

// ---- machine operations ----

static void native_machine_emergency_restart(void)
{
	if (reboot_emergency) {
		local_irq_disable();
		if (cpu_has_vmx() || cpu_has_svm()) {
			cpu_emergency_disable_virtualization();
			if (!READ_ONCE(crash_ipi_issued))
				nmi_shootdown_cpus(nullptr);
		}
	}
	tboot_shutdown(0);
	reboot_run_methods(&machine_reboot_hw, reboot_type, reboot_mode, &port_cf9_safe);
	for (;;)
		native_halt();
}

static void native_machine_shutdown(void)
{
	clear_IO_APIC();
	local_irq_disable();
	smp_ops.stop_other_cpus(1);
	lapic_shutdown();
	restore_boot_irq_mode();
	hpet_disable();
	x86_platform.iommu_shutdown();
}

static void native_machine_restart(char *cmd)
{
	(void)cmd;
	pr_notice("reboot: machine restart\n");
	if (!reboot_force)
		machine_shutdown();
	reboot_emergency = 0;
	machine_ops.emergency_restart();
}

static void native_machine_halt(void)
{
	machine_shutdown();
	tboot_shutdown(4);
	stop_this_cpu(nullptr);
}

static void native_machine_power_off(void)
{
	if (kernel_can_power_off()) {
		if (!reboot_force)
			machine_shutdown();
		do_kernel_power_off();
	}
	tboot_shutdown(4);
}

static void native_machine_crash_shutdown(struct pt_regs *regs)
{
	(void)regs;
	local_irq_disable();
	nmi_shootdown_cpus(nullptr);
}

struct machine_ops machine_ops = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = native_machine_crash_shutdown,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_restart(char *cmd)
{
	machine_ops.restart(cmd);
}

void machine_halt(void)
{
	machine_ops.halt();
}

void machine_power_off(void)
{
	machine_ops.power_off();
}

void machine_shutdown(void)
{
	machine_ops.shutdown();
}

void machine_emergency_restart(void)
{
	reboot_emergency = 1;
	machine_ops.emergency_restart();
}
