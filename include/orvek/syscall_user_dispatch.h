// Syscall user dispatch: system calls from outside an allowed code range
// turn into SIGSYS while a user-controlled selector byte says so.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

#define PR_SYS_DISPATCH_OFF 0
#define PR_SYS_DISPATCH_ON 1
#define SYSCALL_DISPATCH_FILTER_ALLOW 0
#define SYSCALL_DISPATCH_FILTER_BLOCK 1

struct syscall_user_dispatch {
	char __user *selector;
	unsigned long offset;
	unsigned long len;
	bool on_dispatch;
};

struct pt_regs;

__BEGIN_DECLS
bool syscall_user_dispatch(struct pt_regs *regs);
int set_syscall_user_dispatch(unsigned long mode, unsigned long offset, unsigned long len, char __user *selector);
__END_DECLS
