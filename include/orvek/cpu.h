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
