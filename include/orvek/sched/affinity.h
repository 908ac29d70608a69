// A task's allowed CPUs: migration-disable sections and the affinity calls.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct cpumask;

__BEGIN_DECLS
// Keeps the current task on its CPU until the matching migrate_enable;
// nests, and leaves preemption enabled.
void migrate_disable(void);
void migrate_enable(void);
// The affinity calls without their user copies: 0 or a negative error.
long sched_setaffinity(int pid, const struct cpumask *in_mask);
long sched_getaffinity(int pid, struct cpumask *mask);
__END_DECLS
