// POSIX clocks and timers: the tick's hook for CPU-time timers.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// From every tick: fires the current task's expired CPU-time timers.
void run_posix_cpu_timers(void);
__END_DECLS
