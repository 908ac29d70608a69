// Interrupt polling: a driver turns a storm of completion interrupts into
// polling from the IRQ_POLL_SOFTIRQ softirq. The interrupt handler masks
// its device and schedules the instance; the softirq calls poll with the
// instance's weight until poll handles fewer than that and completes it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>

struct irq_poll;
typedef int(irq_poll_fn)(struct irq_poll *, int);

struct irq_poll {
	struct list_head list; // on this processor's poll list while scheduled
	unsigned long state;   // IRQ_POLL_F_* bits
	int weight;            // completions per poll call
	irq_poll_fn *poll;
};

enum {
	IRQ_POLL_F_SCHED = 0,   // scheduled, or held by a disabler
	IRQ_POLL_F_DISABLE = 1, // a disable is in progress
};

__BEGIN_DECLS
void irq_poll_sched(struct irq_poll *iop);
void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn);
// Called by the poll function when it is done.
void irq_poll_complete(struct irq_poll *iop);
// Waits until the instance is idle and keeps it from being scheduled; may
// sleep.
void irq_poll_enable(struct irq_poll *iop);
void irq_poll_disable(struct irq_poll *iop);
// Boot-time set-up of the per-processor lists, the softirq and the
// CPU-hotplug callback.
int irq_poll_setup(void);
__END_DECLS
