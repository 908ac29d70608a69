// Stand-ins for the bodies of every system call the tables name. This test
// checks the tables and their dispatch, not the services behind them: a
// call whose service is linked here (arch_prctl) overrides its stand-in.
// The tables name some entries more than once, so each stand-in is a weak
// symbol set to one body rather than a definition of its own.
#include <orvek/errno.h>

struct pt_regs;

extern "C" long host_sys_enosys(const struct pt_regs *)
{
	return -ENOSYS;
}

#define STANDIN(sym) asm(".weak " sym "\n\t.set " sym ", host_sys_enosys");

#define __SYSCALL(nr, name) STANDIN("__x64_sys_" #name)
#define __SYSCALL_NI(nr, name)
#include "../../../arch/x86/entry/syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI

#define __SYSCALL(nr, name) STANDIN("__ia32_sys_" #name)
#define __SYSCALL_C(nr, name) STANDIN("__ia32_compat_sys_" #name)
#define __SYSCALL_NI(nr, name)
#define __SYSCALL_C_NI(nr, name)
#include "../../../arch/x86/entry/syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI
