#pragma once

#include <orvek/compiler.h>

struct audit_context;

__BEGIN_DECLS
// The current task's audit record, or null when it is not audited.
struct audit_context *audit_context(void);
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3);
void __audit_syscall_exit(int success, long return_code);
struct task_struct;
// Records the target of a signal sent by an audited task.
int audit_signal_info(int sig, struct task_struct *t);
// Registers the system calls of audit class cls: a list of numbers ended
// by 0xffffffff. Start-up only.
int audit_register_class(int cls, unsigned *list);
// Which audit classes the architecture's system calls fall into
// (enum auditsc_class_t) for an audit architecture number.
int audit_classify_arch(int arch);
int audit_classify_syscall(int abi, unsigned int syscall);
int ia32_classify_syscall(unsigned int syscall);
int audit_classes_init(void);
__END_DECLS
