#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

struct pt_regs;

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGFPE 8
#define SIGSEGV 11
#define SIGSYS 31

__BEGIN_DECLS
void signals_init(void);
void force_sig(int sig);
int force_sig_fault(int sig, int code, void __user *addr);
void arch_do_signal_or_restart(struct pt_regs *regs);
struct task_struct;
// Whether tsk neither handles nor ignores sig.
bool unhandled_signal(struct task_struct *tsk, int sig);
__END_DECLS
