// Restarting, halting and powering the machine off: the final operations,
// the sys-off handler registry, the reboot settings and "reboot=".
#pragma once

#include <orvek/compiler.h>
#include <orvek/notifier.h>
#include <orvek/types.h>

// The guard values of the reboot system call, as the C library passes them.
#define LINUX_REBOOT_MAGIC1 0xfee1dead
#define LINUX_REBOOT_MAGIC2 672274793
#define LINUX_REBOOT_MAGIC2A 85072278
#define LINUX_REBOOT_MAGIC2B 369367448
#define LINUX_REBOOT_MAGIC2C 537993216

#define LINUX_REBOOT_CMD_RESTART 0x01234567u
#define LINUX_REBOOT_CMD_HALT 0xCDEF0123u
#define LINUX_REBOOT_CMD_CAD_ON 0x89ABCDEFu
#define LINUX_REBOOT_CMD_CAD_OFF 0x00000000u
#define LINUX_REBOOT_CMD_POWER_OFF 0x4321FEDCu
#define LINUX_REBOOT_CMD_RESTART2 0xA1B2C3D4u
#define LINUX_REBOOT_CMD_SW_SUSPEND 0xD000FCE2u
#define LINUX_REBOOT_CMD_KEXEC 0x45584543u

// Reboot notifier actions.
#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

enum reboot_type {
	BOOT_TRIPLE = 't',
	BOOT_KBD = 'k',
	BOOT_BIOS = 'b',
	BOOT_ACPI = 'a',
	BOOT_EFI = 'e',
	BOOT_CF9_FORCE = 'p',
	BOOT_CF9_SAFE = 'q',
};

enum sys_off_mode {
	SYS_OFF_MODE_POWER_OFF_PREPARE,
	SYS_OFF_MODE_POWER_OFF,
	SYS_OFF_MODE_RESTART_PREPARE,
	SYS_OFF_MODE_RESTART,
};

#define SYS_OFF_PRIO_PLATFORM -256
#define SYS_OFF_PRIO_LOW -128
#define SYS_OFF_PRIO_DEFAULT 0
#define SYS_OFF_PRIO_HIGH 192
#define SYS_OFF_PRIO_FIRMWARE 224

struct sys_off_data {
	int mode;
	void *cb_data;
	const char *cmd;
};

struct sys_off_handler {
	struct notifier_block nb;
	int (*sys_off_cb)(struct sys_off_data *data);
	void *cb_data;
	enum sys_off_mode mode;
	bool blocking;
	void *list;
};

// The settings "reboot=" changes; the parser works on a copy so that it
// can be checked on its own.
struct reboot_settings {
	enum reboot_mode mode;
	enum reboot_mode panic_mode;
	enum reboot_type type;
	int force;
	int cpu;
	int dflt;
	bool cpu_ignored;  // a CPU number not below the possible count was dropped
	int ignored_cpu;
};

__BEGIN_DECLS
extern enum reboot_mode reboot_mode;
extern enum reboot_mode panic_reboot_mode;
extern enum reboot_type reboot_type;
extern int reboot_force;
extern int reboot_cpu;
extern int reboot_default;
extern int C_A_D;
extern void (*pm_power_off)(void);

// Applies one "reboot=" value to s; possible is the number of possible CPUs.
void reboot_parse_option(const char *str, struct reboot_settings *s, int possible);

struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
						 int (*callback)(struct sys_off_data *data), void *cb_data);
void unregister_sys_off_handler(struct sys_off_handler *handler);
int register_platform_power_off(void (*power_off)(void));
void unregister_platform_power_off(void (*power_off)(void));
int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
bool kernel_can_power_off(void);
void do_kernel_restart(char *cmd);
void do_kernel_power_off(void);
void kernel_restart_prepare(char *cmd);
void kernel_restart(char *cmd);
void kernel_halt(void);
__noreturn void kernel_power_off(void);
void migrate_to_reboot_cpu(void);
void ctrl_alt_del(void);
// Restarts at once, without shutting anything down; any context.
void emergency_restart(void);

// The architecture's final steps.
void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void machine_emergency_restart(void);

// Services the shutdown sequence calls (device model, system-core
// devices, user-mode helpers).
void device_shutdown(void);
void syscore_shutdown(void);
int usermodehelper_disable(void);
__END_DECLS
