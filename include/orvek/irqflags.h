// Local interrupt state of the running processor.
#pragma once

#include <orvek/compiler.h>

#define X86_EFLAGS_IF 0x200UL

#ifdef ORVEK_HOST_TEST
// Host tests have no interrupts: the state is a per-thread flag.
__BEGIN_DECLS
unsigned long arch_local_save_flags(void);
void arch_local_irq_disable(void);
void arch_local_irq_enable(void);
void arch_local_irq_restore(unsigned long flags);
__END_DECLS
#else
static __always_inline unsigned long arch_local_save_flags(void)
{
	unsigned long flags;
	asm volatile("pushfq; popq %0" : "=rm"(flags) : : "memory");
	return flags;
}
static __always_inline void arch_local_irq_disable(void)
{
	asm volatile("cli" ::: "memory");
}
static __always_inline void arch_local_irq_enable(void)
{
	asm volatile("sti" ::: "memory");
}
static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	if (flags & X86_EFLAGS_IF)
		arch_local_irq_enable();
}
#endif

static __always_inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}

#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_save_flags(flags) ((flags) = arch_local_save_flags())
#define irqs_disabled_flags(flags) (!((flags) & X86_EFLAGS_IF))
#define irqs_disabled() irqs_disabled_flags(arch_local_save_flags())
