// The 32-bit system-call entries.
#include <arch/syscall.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/entry-common.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/sched.h>

static void do_syscall_32_irqs_on(struct pt_regs *regs, int nr)
{
	unsigned int unr = (unsigned int)nr;
	if (likely(unr < IA32_NR_syscalls)) {
		unr &= 0U - (unsigned int)(unr < IA32_NR_syscalls);
		regs->ax = (unsigned long)ia32_sys_call(regs, unr);
	} else if (nr != -1)
		regs->ax = (unsigned long)-ENOSYS;
}

// INT 0x80 from user mode: the number in eax, arguments in ebx, ecx,
// edx, esi, edi, ebp.
extern "C" void do_int80_emulation(struct pt_regs *regs)
{
	if (unlikely(!user_mode(regs))) {
		irqentry_enter(regs);
		panic("Unexpected external interrupt 0x80\n");
	}
	irqentry_enter_from_user_mode(regs);
	// The local APIC's in-service check (a device raising vector 0x80)
	// joins with the local APIC service; no device vector can reach this
	// gate before then.
	regs->orig_ax = regs->ax & 0xffffffffUL;
	regs->ax = (unsigned long)-ENOSYS;
	current->thread_info.status |= TS_IN_COMPAT_SYSCALL;
	int nr = (int)regs->orig_ax;
	local_irq_enable();
	nr = (int)syscall_enter_from_user_mode_work(regs, nr);
	do_syscall_32_irqs_on(regs, nr);
	syscall_exit_to_user_mode(regs);
}

extern "C" void int80_emulation(struct pt_regs *regs)
{
	do_int80_emulation(regs);
}
