// Spurious-interrupt detection, misrouted-interrupt polling and the poll
// timer of lines switched off as stuck.
//
// note_interrupt runs unlocked while the line is marked in progress, so
// its counters belong to the one CPU running the line. Only one poller
// runs at a time system-wide (irq_poll_active).
#define pr_fmt(fmt) fmt

#include "internals.h"

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>
#include <orvek/timer.h>

#define SPURIOUS_WINDOW 100000
#define SPURIOUS_DISABLE_THRESHOLD 99900
#define POLL_SPURIOUS_IRQ_INTERVAL (HZ / 10)
#define SPURIOUS_DEFERRED ((int)0x80000000)

int irqfixup; // 0 off, 1 "irqfixup", 2 "irqpoll"
bool noirqdebug;

extern "C" {
static void poll_spurious_irqs(struct timer_list *unused);
}
static struct timer_list poll_spurious_irq_timer = {{}, 0, poll_spurious_irqs, 0};
static atomic_t irq_poll_active;
static int irq_poll_cpu;
static int bad_return_budget = 100;

extern "C" {

bool irq_wait_for_poll(struct irq_desc *desc)
{
	if (WARN_ONCE(irq_poll_cpu == (int)smp_processor_id(), "irq poll in progress on cpu %d for irq %d\n",
		      (int)smp_processor_id(), irq_desc_get_irq(desc)))
		return false;
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_has(desc, IRQD_IRQ_INPROGRESS))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_has(desc, IRQD_IRQ_INPROGRESS));
	return !irqd_has(desc, IRQD_IRQ_DISABLED) && desc->action;
}

static bool try_one_irq(struct irq_desc *desc, bool force)
{
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_lock(&desc->lock);
	if (irq_settings_has(desc, IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_IS_POLLED))
		goto out;
	if (irqd_has(desc, IRQD_IRQ_DISABLED) && !force)
		goto out;
	action = desc->action;
	if (!action || !(action->flags & IRQA_SHARED) || (action->flags & IRQA_TIMER))
		goto out;
	// Running on another CPU: it runs the actions again for us.
	if (irqd_has(desc, IRQD_IRQ_INPROGRESS)) {
		desc->istate |= IRQS_PENDING;
		goto out;
	}
	desc->istate |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
		action = desc->action;
	} while ((desc->istate & IRQS_PENDING) && action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
out:
	raw_spin_unlock(&desc->lock);
	return ret == IRQ_HANDLED;
}

static bool misrouted_irq(unsigned int irq)
{
	bool ok = false;

	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = (int)smp_processor_id();
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);

		if (i == irq || !desc)
			continue;
		if (try_one_irq(desc, false))
			ok = true;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

static void poll_spurious_irqs(struct timer_list *unused)
{
	(void)unused;
	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = (int)smp_processor_id();
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);

		if (!desc || !(READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED))
			continue;
		local_irq_disable();
		try_one_irq(desc, true);
		local_irq_enable();
	}
out:
	atomic_dec(&irq_poll_active);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

static void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	struct irqaction *action;
	unsigned long flags;

	if (action_ret != IRQ_HANDLED && action_ret != IRQ_NONE)
		pr_err("irq event %d: bogus return value %x\n", irq, action_ret);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	pr_err("handlers:\n");
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (action = desc->action; action; action = action->next) {
		pr_err("[<%p>] %ps", (void *)action->handler, (void *)action->handler);
		if (action->thread_fn)
			pr_cont(" threaded [<%p>] %ps", (void *)action->thread_fn, (void *)action->thread_fn);
		pr_cont("\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static void report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	if (bad_return_budget > 0) {
		bad_return_budget--;
		__report_bad_irq(desc, action_ret);
	}
}

static bool try_misrouted_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	struct irqaction *action;

	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	// "irqpoll" also polls on every timer interrupt and on lines marked
	// for polling.
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	action = READ_ONCE(desc->action);
	return action && (action->flags & IRQA_IRQPOLL);
}

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq;

	if (desc->istate & IRQS_POLL_INPROGRESS || irq_settings_has(desc, IRQ_IS_POLLED))
		return;
	if ((unsigned int)action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		report_bad_irq(desc, action_ret);
		return;
	}

	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			int handled;

			// Judged at the next interrupt, by whether a thread
			// reported the previous one handled meanwhile.
			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			handled = atomic_read(&desc->threads_handled);
			handled |= SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		// An isolated miss does not build up towards the limit.
		if (time_after(jiffies, desc->last_unhandled + HZ / 10))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	irq = irq_desc_get_irq(desc);
	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		bool handled = misrouted_irq(irq);

		if (action_ret == IRQ_NONE && handled)
			desc->irqs_unhandled--;
	}

	if (likely(!desc->irqs_unhandled))
		return;

	desc->irq_count++;
	if (likely(desc->irq_count < SPURIOUS_WINDOW))
		return;

	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > SPURIOUS_DISABLE_THRESHOLD)) {
		__report_bad_irq(desc, action_ret);
		pr_emerg("Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
	}
	desc->irqs_unhandled = 0;
}

static int __init irqfixup_setup(char *str)
{
	(void)str;
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *str)
{
	(void)str;
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

static int __init noirqdebug_setup(char *str)
{
	(void)str;
	noirqdebug = true;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

} // extern "C"
