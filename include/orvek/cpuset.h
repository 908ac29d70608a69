#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int cpuset_init(void);
void cpuset_init_smp(void);
// Held across policy changes into or out of SCHED_DEADLINE, so that root
// domains do not change under admission control.
void cpuset_lock(void);
void cpuset_unlock(void);
__END_DECLS
