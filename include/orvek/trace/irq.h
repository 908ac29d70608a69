// The "irq" trace events of the softirq and tasklet core.
// Temporary: the hooks record nothing until the tracing core provides
// event buffers; their call sites are final.
#pragma once

#include <orvek/compiler.h>

struct tasklet_struct;

static inline void trace_softirq_entry(unsigned int vec)
{
	(void)vec;
}
static inline void trace_softirq_exit(unsigned int vec)
{
	(void)vec;
}
static inline void trace_softirq_raise(unsigned int vec)
{
	(void)vec;
}
static inline void trace_tasklet_entry(struct tasklet_struct *t, void *func)
{
	(void)t;
	(void)func;
}
static inline void trace_tasklet_exit(struct tasklet_struct *t, void *func)
{
	(void)t;
	(void)func;
}

struct irqaction;

static inline void trace_irq_handler_entry(int irq, struct irqaction *action)
{
	(void)irq;
	(void)action;
}
static inline void trace_irq_handler_exit(int irq, struct irqaction *action, int ret)
{
	(void)irq;
	(void)action;
	(void)ret;
}
