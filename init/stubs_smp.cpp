// Entry points of services that are not built yet, as the secondary
// processor bring-up and CPU hotplug call them. Each is empty, or gives
// its service's "nothing there" answer, until that service is built and
// its own code replaces it.
#include <arch/mtrr.h>
#include <arch/processor.h>
#include <arch/tboot.h>
#include <arch/traps.h>
#include <arch/tsc.h>
#include <orvek/cpuidle.h>
#include <orvek/efi.h>
#include <orvek/errno.h>
#include <orvek/reboot.h>
#include <orvek/hrtimer.h>
#include <orvek/sched/hotplug.h>

extern "C" {






// Scheduler hotplug service: the dead idle task drops its borrowed mm.
void idle_task_exit(void)
{
}

// espfix: the per-CPU espfix stack of a starting CPU.
void init_espfix_ap(int cpu)
{
	(void)cpu;
}

// MTRR support: the MTRR state shared with starting CPUs.
void mtrr_save_state(void)
{
}

// MTRR support: delays the APs' MTRR set-up to the end of bring-up.
void set_mtrr_aps_delayed_init(void)
{
}

// MTRR support: programs the APs' MTRRs at the end of bring-up.
void mtrr_aps_init(void)
{
}

// TSC synchronisation check: the controller's side.
void check_tsc_sync_source(int cpu)
{
	(void)cpu;
}

// TSC synchronisation check: the starting CPU's side.
void check_tsc_sync_target(void)
{
}

// Processor identification: a secondary CPU's features and quirks.
void identify_secondary_cpu(struct cpuinfo_x86 *c)
{
	(void)c;
}

// Speculation control: the SSB state shared by SMT siblings.
void speculative_store_bypass_ht_init(void)
{
}

// Trusted boot: nothing to hand over without tboot.
void tboot_shutdown(u32 shutdown_type)
{
	(void)shutdown_type;
}

// High-resolution timers: the dying CPU's timers move to a live CPU.
int hrtimers_cpu_dying(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

// CPU idle drivers: no driver can park a dead CPU.
int cpuidle_play_dead(void)
{
	return -ENODEV;
}

// EFI runtime services: none to reset through on this platform.
void efi_reboot(int reboot_mode, const char *cmd)
{
	(void)reboot_mode;
	(void)cmd;
}

// User-mode helpers: none can run yet, so none needs stopping.
int usermodehelper_disable(void)
{
	return 0;
}

} // extern "C"
