// POSIX clocks and timers: the tick's hook for CPU-time timers.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

__BEGIN_DECLS
// From every tick: fires the current task's expired CPU-time timers.
void run_posix_cpu_timers(void);
// Arms the group's process CPU timer for a new RLIMIT_CPU soft limit of
// rlim_new seconds.
int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
__END_DECLS
