// Terminals: the controlling-terminal links of sessions.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Drops p's controlling terminal (p becomes a session leader).
void proc_clear_tty(struct task_struct *p);
__END_DECLS
