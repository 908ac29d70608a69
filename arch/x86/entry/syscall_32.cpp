// The 32-bit system-call entries.
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/entry-common.h>
#include <orvek/errno.h>
#include <orvek/sched.h>

// INT 0x80 from user mode: the number in eax, arguments in ebx, ecx,
// edx, esi, edi, ebp.
extern "C" void int80_emulation(struct pt_regs *regs)
{
	int nr = (int)regs->ax;
	regs->orig_ax = (unsigned long)(long)nr;
	current->thread_info.status |= TS_IN_COMPAT_SYSCALL;
	nr = (int)syscall_enter_from_user_mode(regs, nr);
	regs->ax = (unsigned long)-ENOSYS;
	(void)nr;
	syscall_exit_to_user_mode(regs);
}
