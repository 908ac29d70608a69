// The wrappers every interrupt and system-vector handler is built from:
// entry accounting, and the switch onto this CPU's hard-interrupt stack
// when the interrupt came from kernel mode and that stack is not in use.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/entry-common.h>
#include <orvek/hardirq.h>
#include <orvek/interrupt.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>

__BEGIN_DECLS
// Top of the mapped stack minus 8; the word there holds the interrupted
// stack pointer while the stack is in use. Own CPU only.
DECLARE_PER_CPU(void *, hardirq_stack_ptr);
DECLARE_PER_CPU(bool, hardirq_stack_inuse);
__END_DECLS

// Calls func(arg) on the stack whose top word is `tos`. The call is made
// with the stack 16-byte aligned below that word.
static __always_inline void call_on_stack(void *tos, void (*func)(void *), void *arg)
{
	register void *rdi asm("rdi") = arg;
	register unsigned long sp asm("rsp");

	asm volatile("movq %%rsp, (%[tos])\n\t"
		     "movq %[tos], %%rsp\n\t"
		     "subq $8, %%rsp\n\t"
		     "call *%[func]\n\t"
		     "addq $8, %%rsp\n\t"
		     "popq %%rsp\n\t"
		     : "+r"(rdi), "+r"(sp)
		     : [tos] "r"(tos), [func] "r"(func)
		     : "rax", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "memory", "cc");
}

template <typename F>
static void irqstack_trampoline(void *p)
{
	(*(F *)p)();
}

// Runs body between irq_enter_rcu and irq_exit_rcu (softirqs run on
// exit), on the hard-interrupt stack unless the interrupt came from user
// mode or the stack is already in use.
template <typename F>
static __always_inline void run_irq_on_irqstack_cond(struct pt_regs *regs, F body)
{
	auto full = [&] {
		irq_enter_rcu();
		body();
		irq_exit_rcu();
	};
	void *tos = __this_cpu_read(hardirq_stack_ptr);

	if ((regs->cs & 3) || __this_cpu_read(hardirq_stack_inuse) || !tos) {
		full();
		return;
	}
	__this_cpu_write(hardirq_stack_inuse, true);
	call_on_stack(tos, irqstack_trampoline<decltype(full)>, &full);
	__this_cpu_write(hardirq_stack_inuse, false);
}

template <typename F>
static __always_inline void sysvec_full(struct pt_regs *regs, F body)
{
	irqentry_state_t state = irqentry_enter(regs);

	__this_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	run_irq_on_irqstack_cond(regs, body);
	irqentry_exit(regs, state);
}

template <typename F>
static __always_inline void sysvec_simple(struct pt_regs *regs, F body)
{
	irqentry_state_t state = irqentry_enter(regs);

	__this_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	preempt_count_add(HARDIRQ_OFFSET);
	body();
	preempt_count_sub(HARDIRQ_OFFSET);
	irqentry_exit(regs, state);
}
