// CPU hotplug: the hotplug lock, what holds CPUs stable, and the boot CPU's
// first registration.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Asserts that the CPU-hotplug lock is held; checks nothing in this build.
static inline void lockdep_assert_cpus_held(void)
{
}

__BEGIN_DECLS
// Holds off CPU hotplug (read side).
void cpus_read_lock(void);
void cpus_read_unlock(void);
void boot_cpu_init(void);
void boot_cpu_hotplug_init(void);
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
