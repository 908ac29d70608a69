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

#define SYS_USER_DISPATCH 2

// The fields of a signal's information record that the entry code fills.
struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	struct {
		void __user *_call_addr;
		int _syscall;
		unsigned int _arch;
	} _sigsys;
};

__BEGIN_DECLS
void signals_init(void);
// The sysctl that enables the "traps: " line for signals nobody handles.
extern int show_unhandled_signals;
int force_sig_info(struct kernel_siginfo *info);
// Kills the current task with sig, which nothing may catch.
void force_exit_sig(int sig);
int send_sig(int sig, struct task_struct *p, int priv);
bool fatal_signal_pending(struct task_struct *p);
struct task_struct;
void force_sig(int sig);
// A forced SIGSEGV; sig is the signal being delivered, or 0.
void force_sigsegv(int sig);
int force_sig_fault(int sig, int code, void __user *addr);
void arch_do_signal_or_restart(struct pt_regs *regs);
struct task_struct;
// Whether tsk neither handles nor ignores sig.
bool unhandled_signal(struct task_struct *tsk, int sig);
// Marks a signal pending on t and wakes it from a sleep in state or an
// interruptible one (t's signal lock held).
void signal_wake_up_state(struct task_struct *t, unsigned int state);
__END_DECLS
