// Context tracking of extended quiescent states (EQS).
//
// Context: every function runs on the CPU whose record it changes, with
// interrupts disabled (ct_idle_exit and the _irqson forms disable them
// themselves), or from an NMI.
//
// dynticks_nmi_nesting: NONIDLE_NMI_NESTING while the CPU runs at process
// level outside an EQS; 0 in an idle EQS with no interrupt active; inside
// interrupts and NMIs an entry that found the CPU in an EQS adds 1 (it made
// RCU watch), one that found RCU already watching adds 2. Exactly 1 thus
// marks the outermost interrupt or NMI that interrupted an EQS, the one
// whose exit must return the CPU to its EQS.
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/irqflags.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>

extern "C" {

DEFINE_PER_CPU_ALIGNED(struct context_tracking, context_tracking) = {
	.state = ATOMIC_INIT(CT_RCU_WATCHING),
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = DYNTICK_IRQ_NONIDLE,
};

// One fully ordered add both flips the watching bit and switches the
// context in the low two bits: kernel/watching (100) + 5 = idle/EQS (001
// with a carry), idle/EQS + 3 = kernel/watching, + 4 flips watching only.
// The full ordering lets a remote CPU that sees the new value also see
// every access made before an EQS entry.
static __always_inline int ct_state_inc(int incby)
{
	return atomic_add_return(incby, &raw_cpu_ptr(&context_tracking)->state);
}

static __always_inline void ct_kernel_exit_state(int offset)
{
	int seq = ct_state_inc(offset);

	WARN_ON_ONCE(seq & CT_RCU_WATCHING);
}

static __always_inline void ct_kernel_enter_state(int offset)
{
	int seq = ct_state_inc(offset);

	WARN_ON_ONCE(!(seq & CT_RCU_WATCHING));
}

static void ct_kernel_exit(int offset)
{
	struct context_tracking *ct = raw_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct_dynticks_nmi_nesting() != DYNTICK_IRQ_NONIDLE);
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	if (ct_dynticks_nesting() != 1) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting - 1);
		return;
	}
	// Last chance to report while RCU still watches.
	rcu_preempt_deferred_qs(current);
	WRITE_ONCE(ct->dynticks_nesting, 0);
	ct_kernel_exit_state(offset);
}

static void ct_kernel_enter(int offset)
{
	struct context_tracking *ct = raw_cpu_ptr(&context_tracking);
	long oldval = ct_dynticks_nesting();

	if (oldval) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting + 1);
		return;
	}
	ct_kernel_enter_state(offset);
	WRITE_ONCE(ct->dynticks_nesting, 1);
	WARN_ON_ONCE(ct_dynticks_nmi_nesting());
	WRITE_ONCE(ct->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
}

void ct_idle_enter(void)
{
	WARN_ON_ONCE(!irqs_disabled());
	ct_kernel_exit(CT_RCU_WATCHING + CONTEXT_IDLE);
}

void ct_idle_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_kernel_enter(CT_RCU_WATCHING - CONTEXT_IDLE);
	local_irq_restore(flags);
}

void ct_nmi_enter(void)
{
	struct context_tracking *ct = raw_cpu_ptr(&context_tracking);
	long incby = 2;

	WARN_ON_ONCE(ct_dynticks_nmi_nesting() < 0);
	if (!(ct_dynticks() & CT_RCU_WATCHING)) {
		ct_kernel_enter_state(CT_RCU_WATCHING);
		incby = 1;
	}
	// A plain store: only this CPU writes it, and a nested NMI restores it
	// before returning.
	WRITE_ONCE(ct->dynticks_nmi_nesting, ct_dynticks_nmi_nesting() + incby);
	barrier();
}

void ct_nmi_exit(void)
{
	struct context_tracking *ct = raw_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct_dynticks_nmi_nesting() <= 0);
	WARN_ON_ONCE(!(ct_dynticks() & CT_RCU_WATCHING));
	if (ct_dynticks_nmi_nesting() != 1) {
		WRITE_ONCE(ct->dynticks_nmi_nesting, ct_dynticks_nmi_nesting() - 2);
		return;
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	ct_kernel_exit_state(CT_RCU_WATCHING);
}

void ct_irq_enter(void)
{
	ct_nmi_enter();
}

void ct_irq_exit(void)
{
	ct_nmi_exit();
}

void ct_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_enter();
	local_irq_restore(flags);
}

void ct_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_exit();
	local_irq_restore(flags);
}

} // extern "C"
