// The 32-bit system-call entries.
#include <arch/syscall.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/entry-common.h>
#include <orvek/errno.h>
#include <orvek/sched.h>

static void do_syscall_32_irqs_on(struct pt_regs *regs, int nr)
{
	unsigned int unr = (unsigned int)nr;
	if (likely(unr < IA32_NR_syscalls))
		regs->ax = (unsigned long)ia32_sys_call(regs, unr);
	else if (nr != -1)
		regs->ax = (unsigned long)-ENOSYS;
}

// INT 0x80 from user mode: the number in eax, arguments in ebx, ecx,
// edx, esi, edi, ebp.
extern "C" void int80_emulation(struct pt_regs *regs)
{
	int nr = (int)regs->ax;
	regs->orig_ax = (unsigned long)(long)nr;
	regs->ax = (unsigned long)-ENOSYS;
	current->thread_info.status |= TS_IN_COMPAT_SYSCALL;
	nr = (int)syscall_enter_from_user_mode(regs, nr);
	do_syscall_32_irqs_on(regs, nr);
	syscall_exit_to_user_mode(regs);
}
