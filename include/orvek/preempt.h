// The preemption counter of the running processor. While it is non-zero
// the running task keeps its processor: per-CPU data may be used.
#pragma once

#include <orvek/compiler.h>

#define PREEMPT_OFFSET 1
#define SOFTIRQ_OFFSET 0x100
#define SOFTIRQ_DISABLE_OFFSET 0x200
#define HARDIRQ_OFFSET 0x10000
#define NMI_OFFSET 0x100000

__BEGIN_DECLS
// Provided by the scheduler core (in host tests by the stand-in).
int preempt_count(void);
void preempt_count_add(int val);
void preempt_count_sub(int val);
// Reschedules if the count dropped to zero with a reschedule pending.
void preempt_schedule(void);
__END_DECLS

#define preempt_disable()              \
	do {                           \
		preempt_count_add(1);  \
		barrier();             \
	} while (0)
#define preempt_enable_no_resched()    \
	do {                           \
		barrier();             \
		preempt_count_sub(1);  \
	} while (0)
#define preempt_enable()               \
	do {                           \
		barrier();             \
		preempt_count_sub(1);  \
		preempt_schedule();    \
	} while (0)
#define in_interrupt() (preempt_count() & (HARDIRQ_OFFSET * 0xf | SOFTIRQ_OFFSET * 0xff | NMI_OFFSET * 0xf))
#define in_task() (!(preempt_count() & (NMI_OFFSET * 0xf | HARDIRQ_OFFSET * 0xf | SOFTIRQ_OFFSET)))

#define in_nmi() (preempt_count() & (NMI_OFFSET * 0xf))
#define in_hardirq() (preempt_count() & (HARDIRQ_OFFSET * 0xf))
#define in_serving_softirq() (preempt_count() & SOFTIRQ_OFFSET)
