// Interrupt-context bookkeeping: the hardirq level of the preemption
// counter, entered and left around every device or system vector.
#pragma once

#include <orvek/compiler.h>
#include <orvek/preempt.h>

// Counter fields: bits 0-7 preemption, 8-15 softirq, 16-19 hardirq, 20-23
// NMI; bit 31 is the inverted need-reschedule flag and never part of a
// context test.
#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x000f0000
#define NMI_MASK 0x00f00000
#define PREEMPT_NEED_RESCHED 0x80000000

#ifndef in_hardirq
#define in_hardirq() (preempt_count() & HARDIRQ_MASK)
#endif
#ifndef in_serving_softirq
#define in_serving_softirq() (preempt_count() & SOFTIRQ_OFFSET)
#endif
#ifndef in_softirq
#define in_softirq() (preempt_count() & SOFTIRQ_MASK)
#endif
#ifndef in_nmi
#define in_nmi() (preempt_count() & NMI_MASK)
#endif

__BEGIN_DECLS
// Enter and leave hardirq context. The _rcu forms are for callers that
// already told context tracking; irq_exit runs pending softirqs when the
// last interrupt level is left and bottom halves are enabled.
void irq_enter(void);
void irq_enter_rcu(void);
void irq_exit(void);
void irq_exit_rcu(void);
__END_DECLS
