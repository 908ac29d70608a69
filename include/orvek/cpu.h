// CPU hotplug: the hotplug lock, what holds CPUs stable, and the boot CPU's
// first registration.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;
struct cpumask;

// Asserts that the CPU-hotplug lock is held; checks nothing in this build.
static inline void lockdep_assert_cpus_held(void)
{
}

__BEGIN_DECLS
// Holds off CPU hotplug (read side).
void cpus_read_lock(void);
int cpus_read_trylock(void);
void cpus_read_unlock(void);
void cpus_write_lock(void);
void cpus_write_unlock(void);
void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);
void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);
void boot_cpu_init(void);
void boot_cpu_hotplug_init(void);
void cpuhp_threads_init(void);

// Bringing CPUs up and down through the hotplug states.
int add_cpu(unsigned int cpu);
int remove_cpu(unsigned int cpu);
int freeze_secondary_cpus(int primary);
void thaw_secondary_cpus(void);
void smp_shutdown_nonboot_cpus(unsigned int primary_cpu);
void notify_cpu_starting(unsigned int cpu);
void cpuhp_report_idle_dead(void);
extern bool cpuhp_tasks_frozen;
extern struct cpumask cpus_booted_once_mask;
// Test hooks: one injected -EAGAIN at a state, and the state of a CPU.
void cpuhp_set_fail(unsigned int cpu, int state);
int cpuhp_get_fail(unsigned int cpu);
int cpuhp_get_state(unsigned int cpu);

// The architecture's start and stop of one CPU.
int __cpu_up(unsigned int cpu, struct task_struct *tidle);
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);
__noreturn void arch_cpu_idle_dead(void);
// Around thawing the secondary CPUs after a suspend.
void arch_thaw_secondary_cpus_begin(void);
void arch_thaw_secondary_cpus_end(void);

// SMT control: "on", "off", "forceoff" or "notsupported".
enum cpuhp_smt_control {
	CPU_SMT_ENABLED,
	CPU_SMT_DISABLED,
	CPU_SMT_FORCE_DISABLED,
	CPU_SMT_NOT_SUPPORTED,
	CPU_SMT_NOT_IMPLEMENTED,
};
extern enum cpuhp_smt_control cpu_smt_control;
bool cpu_smt_allowed(unsigned int cpu);
bool cpu_smt_possible(void);
void cpu_smt_disable(bool force);
void cpu_smt_check_topology(void);
int cpuhp_smt_disable(enum cpuhp_smt_control ctrlval);
int cpuhp_smt_enable(void);

// The speculative-execution mitigation mode ("mitigations=").
enum cpu_mitigations {
	CPU_MITIGATIONS_OFF,
	CPU_MITIGATIONS_AUTO,
	CPU_MITIGATIONS_AUTO_NOSMT,
};
bool cpu_mitigations_off(void);
bool cpu_mitigations_auto_nosmt(void);
__END_DECLS

__BEGIN_DECLS
// The idle loop's architecture hooks; arch_cpu_idle halts until an
// interrupt and returns with interrupts enabled.
void arch_cpu_idle(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
void arch_cpu_idle_prepare(void);
// CPU hotplug: this CPU's idle task runs.
void cpuhp_online_idle(int state);
__END_DECLS
