// Per-CPU time statistics and the tick's CPU-time accounting.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Charges one tick to p, as user or system time.
void account_process_tick(struct task_struct *p, int user_tick);
__END_DECLS
