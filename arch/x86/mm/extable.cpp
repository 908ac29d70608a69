// Early exception failure path: reached when an exception during early
// boot is neither a page fault the early tables can serve nor handled by
// a fix-up.
#include <arch/bug.h>
#include <arch/extable.h>
#include <orvek/bug.h>
#include <arch/processor.h>
#include <orvek/irqflags.h>
#include <arch/setup.h>
#include <orvek/console.h>
#include <orvek/printk.h>

#define __KERNEL_CS 0x10
#define X86_TRAP_NMI 2
#define X86_TRAP_UD 6

static void show_early_regs(const struct pt_regs *r)
{
	early_printk("RIP: %04lx:%016lx RSP: %016lx EFLAGS: %08lx\n", r->cs, r->ip, r->sp, r->flags);
	early_printk("RAX: %016lx RBX: %016lx RCX: %016lx\n", r->ax, r->bx, r->cx);
	early_printk("RDX: %016lx RSI: %016lx RDI: %016lx\n", r->dx, r->si, r->di);
	early_printk("RBP: %016lx R08: %016lx R09: %016lx\n", r->bp, r->r8, r->r9);
	early_printk("R10: %016lx R11: %016lx R12: %016lx\n", r->r10, r->r11, r->r12);
	early_printk("R13: %016lx R14: %016lx R15: %016lx\n", r->r13, r->r14, r->r15);
}

static __noreturn void halt_forever(void)
{
	for (;;) {
		local_irq_disable();
		native_halt();
	}
}

extern "C" void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_NMI)
		return;
	// Nested early exceptions: the failure path itself faulted.
	if (early_recursion_flag > 2)
		halt_forever();
	if (regs->cs == __KERNEL_CS) {
		if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
			return;
		// A warning site reports and resumes behind its trap.
		if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
			regs->ip += LEN_UD2;
			return;
		}
	}
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", (unsigned)trapnr, regs->cs,
		     regs->ip, regs->orig_ax, native_read_cr2());
	show_early_regs(regs);
	halt_forever();
}
