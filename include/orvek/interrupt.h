// Softirqs: deferred interrupt work run on the processor that raised it,
// at interrupt exit, when bottom halves are re-enabled, or by the
// processor's softirq thread.
#pragma once

#include <orvek/compiler.h>
#include <orvek/preempt.h>
#include <orvek/types.h>

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

struct softirq_action {
	void (*action)(struct softirq_action *);
};

__BEGIN_DECLS
// Installs the handler of softirq nr (boot time).
void open_softirq(int nr, void (*action)(struct softirq_action *));
// Marks nr pending on this processor and wakes its softirq thread when not
// called from interrupt context. Interrupts must be disabled.
void raise_softirq_irqoff(unsigned int nr);
// Only marks nr pending. Interrupts must be disabled.
void __raise_softirq_irqoff(unsigned int nr);
// Re-enables bottom halves disabled by cnt; runs pending softirqs when the
// count drops to 0.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Whether softirqs are pending on this processor, and running them.
bool local_softirq_pending(void);
void do_softirq(void);
__END_DECLS

static __always_inline void local_bh_disable(void)
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	barrier();
}

static __always_inline void local_bh_enable(void)
{
	barrier();
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
