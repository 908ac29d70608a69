// Reboot, halt and the NMI shoot-down of crash and reboot.
#pragma once

#include <orvek/compiler.h>
#include <orvek/reboot.h>
#include <orvek/types.h>

struct pt_regs;

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};

// The hardware steps of the reset-method loop; the machine's own, or a
// test's recording ones.
struct reboot_hw {
	void (*acpi_reboot)(void);
	void (*efi_reboot)(enum reboot_mode mode);
	void (*bios_restart)(void);  // does not return on the machine
	void (*triple_fault)(void);
	void (*mach_reboot_fixups)(void);
	u8 (*inb)(u16 port);
	void (*outb)(u8 v, u16 port);
	void (*udelay)(unsigned long us);
	void (*write_warm_flag)(u16 v);  // the BIOS reset flag at 0x472
};

typedef void (*nmi_shootdown_cb)(int cpu, struct pt_regs *regs);

__BEGIN_DECLS
extern struct machine_ops machine_ops;
extern int reboot_emergency;
extern bool port_cf9_safe;

// Tries the reset methods from type on, in the fall-back order, until one
// resets the machine; returns only when the hardware steps are a test's.
void reboot_run_methods(const struct reboot_hw *hw, enum reboot_type type, enum reboot_mode mode,
			bool *cf9_safe);

void nmi_shootdown_cpus(nmi_shootdown_cb callback);
// Lets an NMI stuck behind the reason lock answer a crash shoot-down.
void run_crash_ipi_callback(struct pt_regs *regs);
void nmi_panic_self_stop(struct pt_regs *regs);
void cpu_emergency_register_virt_callback(void (*callback)(void));
void cpu_emergency_unregister_virt_callback(void (*callback)(void));
void cpu_emergency_disable_virtualization(void);
__noreturn void machine_real_restart(unsigned int type);
void mach_reboot_fixups(void);
__END_DECLS
