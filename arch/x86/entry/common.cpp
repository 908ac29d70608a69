// Dispatch of a 64-bit system call between its enter and exit work.
#include <arch/syscall.h>
#include <orvek/entry-common.h>
#include <orvek/errno.h>

extern "C" void do_syscall_64(struct pt_regs *regs, int nr)
{
	nr = (int)syscall_enter_from_user_mode(regs, nr);
	unsigned int unr = (unsigned int)nr;
	if (likely(unr < NR_syscalls)) {
		// Branch-free clamp: a mispredicted bound cannot index past the switch.
		unr &= 0U - (unsigned int)(unr < NR_syscalls);
		regs->ax = (unsigned long)x64_sys_call(regs, unr);
	} else if (nr != -1) {
		regs->ax = (unsigned long)-ENOSYS;
	}
	syscall_exit_to_user_mode(regs);
}
