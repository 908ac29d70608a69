// System-call dispatch: the two number tables and their stubs.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

#define NR_syscalls 451
#define IA32_NR_syscalls 451

typedef long (*sys_call_ptr_t)(const struct pt_regs *);

__BEGIN_DECLS
long x64_sys_call(const struct pt_regs *regs, unsigned int nr);
long ia32_sys_call(const struct pt_regs *regs, unsigned int nr);
long __x64_sys_ni_syscall(const struct pt_regs *regs);
long __ia32_sys_ni_syscall(const struct pt_regs *regs);
// Read-only stub addresses in number order, for tracing only.
extern const sys_call_ptr_t sys_call_table[NR_syscalls];
extern const sys_call_ptr_t ia32_sys_call_table[IA32_NR_syscalls];
// Call names in number order ("ni_syscall" for unassigned numbers).
extern const char *const sys_call_names[NR_syscalls];
extern const char *const ia32_sys_call_names[IA32_NR_syscalls];
void do_syscall_64(struct pt_regs *regs, int nr);
void syscall_init(void);
__END_DECLS

// The entry stub of every call the 64-bit table names.
__BEGIN_DECLS
#define __SYSCALL(nr, name) long __x64_sys_##name(const struct pt_regs *);
#define __SYSCALL_NI(nr, name)
#include "../../entry/syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI
__END_DECLS
