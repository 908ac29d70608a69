// The generic work around every kernel entry: system-call enter and exit
// work, the exit-to-user loop, and the enter/exit pairs of exception and
// interrupt handlers.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

typedef struct irqentry_state {
	bool exit_rcu;
} irqentry_state_t;

__BEGIN_DECLS
long syscall_enter_from_user_mode(struct pt_regs *regs, long syscall);
void syscall_enter_from_user_mode_prepare(struct pt_regs *regs);
long syscall_enter_from_user_mode_work(struct pt_regs *regs, long syscall);
void syscall_exit_to_user_mode(struct pt_regs *regs);
void syscall_exit_to_user_mode_work(struct pt_regs *regs);
void exit_to_user_mode(void);
unsigned long exit_to_user_mode_loop(struct pt_regs *regs, unsigned long ti_work);
irqentry_state_t irqentry_enter(struct pt_regs *regs);
void irqentry_exit(struct pt_regs *regs, irqentry_state_t state);
void irqentry_enter_from_user_mode(struct pt_regs *regs);
void irqentry_exit_to_user_mode(struct pt_regs *regs);
irqentry_state_t irqentry_nmi_enter(struct pt_regs *regs);
void irqentry_nmi_exit(struct pt_regs *regs, irqentry_state_t irq_state);
void raw_irqentry_exit_cond_resched(void);
__END_DECLS
