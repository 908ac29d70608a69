// The "raw_syscalls" trace events: sys_enter with the number and six
// arguments, sys_exit with the number and the result.
#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
void trace_sys_enter(struct pt_regs *regs, long id);
void trace_sys_exit(struct pt_regs *regs, long ret);
__END_DECLS
