// The scheduler's side of CPU hotplug: the steps the state machine calls
// as a CPU starts, becomes active, is deactivated and dies.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
int sched_cpu_starting(unsigned int cpu);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
int sched_cpu_wait_empty(unsigned int cpu);
int sched_cpu_dying(unsigned int cpu);
// The dying CPU's idle task gives up its borrowed address space.
void idle_task_exit(void);
__END_DECLS
