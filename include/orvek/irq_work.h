// IRQ work: a function run soon from hard interrupt context on a chosen
// CPU, queueable from any context including NMIs.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/llist.h>

struct irq_work {
	struct llist_node llnode;
	atomic_t flags;
	void (*func)(struct irq_work *work);
};

// Runs in hard interrupt context even where IRQ work is otherwise deferred.
#define IRQ_WORK_HARD_IRQ (1 << 4)

#define IRQ_WORK_INIT(f) {.llnode = {}, .flags = ATOMIC_INIT(0), .func = (f)}

#define IRQ_WORK_INIT_HARD(f) {.llnode = {}, .flags = ATOMIC_INIT(IRQ_WORK_HARD_IRQ), .func = (f)}

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

__BEGIN_DECLS
// Queues work on this CPU; false if it was already pending.
bool irq_work_queue(struct irq_work *work);
// Queues work on cpu; false if it was already pending.
bool irq_work_queue_on(struct irq_work *work, int cpu);
__END_DECLS
