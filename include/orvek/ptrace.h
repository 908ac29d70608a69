#pragma once

#include <orvek/compiler.h>

#define PT_PTRACED 0x1
#define PT_TRACESYSGOOD 0x8
#define PT_SEIZED 0x10000
#define PTRACE_EVENTMSG_SYSCALL_ENTRY 1
#define PTRACE_EVENTMSG_SYSCALL_EXIT 2

struct pt_regs;

__BEGIN_DECLS
// Stops the current task for its tracer; the signal the tracer wants
// delivered, or 0.
int ptrace_notify(int exit_code, unsigned long message);
void user_single_step_report(struct pt_regs *regs);
__END_DECLS
