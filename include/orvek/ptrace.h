#pragma once

#include <orvek/compiler.h>

#define PT_PTRACED 0x1
#define PT_TRACESYSGOOD 0x8
#define PTRACE_EVENTMSG_SYSCALL_ENTRY 1
#define PTRACE_EVENTMSG_SYSCALL_EXIT 2

struct pt_regs;
struct task_struct;

// Access modes of ptrace_may_access.
#define PTRACE_MODE_READ 0x01
#define PTRACE_MODE_ATTACH 0x02
#define PTRACE_MODE_NOAUDIT 0x04
#define PTRACE_MODE_FSCREDS 0x08
#define PTRACE_MODE_REALCREDS 0x10
#define PTRACE_MODE_READ_REALCREDS (PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)

__BEGIN_DECLS
// Stops the current task for its tracer; the signal the tracer wants
// delivered, or 0.
int ptrace_notify(int exit_code, unsigned long message);
void user_single_step_report(struct pt_regs *regs);
// Whether the current task may inspect task in mode.
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
__END_DECLS
