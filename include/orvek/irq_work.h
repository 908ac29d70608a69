// IRQ work: a callback that code in a restricted context (NMI, tracing,
// the scheduler with its locks held) asks to run soon in hard-interrupt
// context, on this CPU or another. Queueing is lock-free and NMI-safe on
// the local CPU; queueing a pending item again does nothing.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rcuwait.h>
#include <orvek/smp.h>

struct irq_work {
	struct __call_single_node node;
	void (*func)(struct irq_work *);
	struct rcuwait irqwait;  // irq_work_sync's sleeper without a work interrupt
};

#define __IRQ_WORK_INIT(_func, _flags) {.node = {.llist = {}, .u_flags = (_flags), .src = 0, .dst = 0}, .func = (_func), .irqwait = {}}
#define IRQ_WORK_INIT(_func) __IRQ_WORK_INIT(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_HARD_IRQ)
#define DEFINE_IRQ_WORK(name, _f) struct irq_work name = IRQ_WORK_INIT(_f)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_BUSY;
}

__BEGIN_DECLS
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
void irq_work_run(void);
void irq_work_tick(void);
bool irq_work_needs_cpu(void);
void irq_work_single(void *arg);
void irq_work_sync(struct irq_work *work);
int irq_work_init_threads(void);

// Platform and timer services used here.
void arch_irq_work_raise(void);
bool arch_irq_work_has_interrupt(void);
bool tick_nohz_tick_stopped(void);
__END_DECLS
