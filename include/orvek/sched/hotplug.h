// The scheduler's callbacks of the CPU hotplug state machine.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// "sched:starting" (on the incoming CPU, interrupts off) and its
// teardown "sched:dying" (on the outgoing CPU, interrupts off).
int sched_cpu_starting(unsigned int cpu);
int sched_cpu_dying(unsigned int cpu);
// "sched:waitempty" teardown: the hotplug thread waits until it is alone.
int sched_cpu_wait_empty(unsigned int cpu);
// "sched:active": the CPU joins or leaves scheduling. Only deactivate can
// fail (the deadline bandwidth would not fit the remaining CPUs).
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
// The dying CPU's idle task gives up its borrowed address space.
void idle_task_exit(void);
__END_DECLS
