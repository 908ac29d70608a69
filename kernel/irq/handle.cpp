// Running the actions of an interrupt line and waking their threads.
#define pr_fmt(fmt) "irq: " fmt

#include "internals.h"

#include <orvek/bug.h>
#include <orvek/jiffies.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/trace/irq.h>

#define PF_EXITING 0x00000004

extern "C" {

irqreturn_t no_action(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	return IRQ_NONE;
}

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.", irq,
	       action->name);
}

void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	// An exiting thread takes no more work; the interrupt still counts
	// as handled.
	if (action->thread->flags & PF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	// Plain update: the thread clears its bit only under the descriptor
	// lock while IRQD_IRQ_INPROGRESS is clear, and we run with it set.
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;
	struct irqaction *action;

	for (action = desc->action; action; action = action->next) {
		irqreturn_t res;

		trace_irq_handler_entry((int)irq, action);
		res = action->handler((int)irq, action->dev_id);
		trace_irq_handler_exit((int)irq, action, res);

		unsigned long flags;
		local_save_flags(flags);
		if (WARN_ONCE(!irqs_disabled_flags(flags), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			if (unlikely(!action->thread_fn))
				warn_no_thread(irq, action);
			else
				__irq_wake_thread(desc, action);
		}
		retval = (irqreturn_t)(retval | res);
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	add_interrupt_randomness((int)desc->irq_data.irq);
	if (!irq_settings_has(desc, IRQ_NO_DEBUG))
		note_interrupt(desc, retval);
	return retval;
}

// Called and returns with the descriptor lock held.
irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	irqreturn_t ret;

	desc->istate &= ~IRQS_PENDING;
	irqd_set(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	ret = handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_clear(desc, IRQD_IRQ_INPROGRESS);
	return ret;
}

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 5 * HZ, 5);
	static const struct {
		unsigned int bit;
		const char *name;
	} settings[] = {
		{IRQ_LEVEL, "IRQ_LEVEL"},     {IRQ_PER_CPU, "IRQ_PER_CPU"},   {IRQ_NOPROBE, "IRQ_NOPROBE"},
		{IRQ_NOREQUEST, "IRQ_NOREQUEST"}, {IRQ_NOTHREAD, "IRQ_NOTHREAD"}, {IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
	}, states[] = {
		{IRQS_AUTODETECT, "IRQS_AUTODETECT"},
		{IRQS_REPLAY, "IRQS_REPLAY"},
		{IRQS_WAITING, "IRQS_WAITING"},
		{IRQS_PENDING, "IRQS_PENDING"},
	};

	if (!desc || !__ratelimit(&ratelimit))
		return;
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, (void *)desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", (void *)desc->irq_data.chip, (void *)desc->irq_data.chip);
	printk("->action(): %p\n", (void *)desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);
	for (const auto &s : settings)
		if (desc->status_use_accessors & s.bit)
			printk("%14s set\n", s.name);
	for (const auto &s : states)
		if (desc->istate & s.bit)
			printk("%14s set\n", s.name);
}

} // extern "C"
