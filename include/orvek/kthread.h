// Kernel threads.
#pragma once

#include <orvek/compiler.h>
#include <orvek/sched.h>

__BEGIN_DECLS
// Whether k was asked to park (per-CPU threads of a CPU going down).
bool __kthread_should_park(struct task_struct *k);
__END_DECLS
