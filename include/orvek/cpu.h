// CPU hotplug: the hotplug lock and what holds CPUs stable.
#pragma once

#include <orvek/compiler.h>

// Asserts that the CPU-hotplug lock is held; checks nothing in this build.
static inline void lockdep_assert_cpus_held(void)
{
}

__BEGIN_DECLS
// Holds off CPU hotplug (read side).
void cpus_read_lock(void);
void cpus_read_unlock(void);
__END_DECLS
