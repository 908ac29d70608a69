// x86 interrupt entry services: the current interrupt registers, the
// architecture's interrupt totals and the hooks of the platform and
// posted-interrupt vectors.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct pt_regs;
struct seq_file;

__BEGIN_DECLS
struct pt_regs *get_irq_regs(void);
struct pt_regs *set_irq_regs(struct pt_regs *new_regs);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);
int arch_show_interrupts(struct seq_file *p, int prec);
extern void (*x86_platform_ipi_callback)(void);
void kvm_set_posted_intr_wakeup_handler(void (*handler)(void));
void __sysvec_error_interrupt(void);
int irq_init_percpu_irqstack(unsigned int cpu);
void fixup_irqs(void);
__END_DECLS
