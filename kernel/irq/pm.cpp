// Interrupts across system suspend: lines are silenced before devices
// sleep, except wake sources (armed instead) and lines with a no-suspend
// action; a wake-armed line that fires is not handled but reported as
// the wake-up source, and resume brings everything back, early-resume
// lines at the system-core stage.
#include "internals.h"

#include <orvek/bug.h>
#include <orvek/interrupt.h>

extern "C" {

// Descriptor locked (request path).
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQA_FORCE_RESUME)
		desc->force_resume_depth++;
	// All sharers of a line must agree on forced resume.
	WARN_ON_ONCE(desc->force_resume_depth && desc->force_resume_depth != desc->nr_actions);

	if (action->flags & IRQA_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQA_COND_SUSPEND)
		desc->cond_suspend_depth++;
	// A no-suspend sharer needs every other sharer no-suspend or
	// conditional.
	WARN_ON_ONCE(desc->no_suspend_depth &&
		     (desc->no_suspend_depth + desc->cond_suspend_depth) != desc->nr_actions);
}

void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQA_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQA_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQA_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

bool irq_pm_check_wakeup(struct irq_desc *desc)
{
	if (irqd_has(desc, IRQD_WAKEUP_ARMED)) {
		irqd_clear(desc, IRQD_WAKEUP_ARMED);
		desc->istate |= IRQS_SUSPENDED | IRQS_PENDING;
		desc->depth++;
		irq_disable(desc);
		pm_system_irq_wakeup(irq_desc_get_irq(desc));
		return true;
	}
	return false;
}

// Descriptor locked; whether the line needs a synchronize afterwards.
static bool suspend_device_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (!desc->action || desc->action == &chained_action || desc->no_suspend_depth)
		return false;
	if (irqd_has(desc, IRQD_WAKEUP_STATE)) {
		irqd_set(desc, IRQD_WAKEUP_ARMED);
		if ((chip->flags & IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND) && irqd_has(desc, IRQD_IRQ_DISABLED)) {
			__enable_irq(desc);
			irqd_set(desc, IRQD_IRQ_ENABLED_ON_SUSPEND);
		}
		return true;
	}
	desc->istate |= IRQS_SUSPENDED;
	__disable_irq(desc);
	if (chip->flags & IRQCHIP_MASK_ON_SUSPEND)
		mask_irq(desc);
	return true;
}

void suspend_device_irqs(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		unsigned long flags;
		bool sync;

		if (!desc || irq_settings_has(desc, IRQ_NESTED_THREAD))
			continue;
		raw_spin_lock_irqsave(&desc->lock, flags);
		sync = suspend_device_irq(desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		if (sync)
			synchronize_irq(irq);
	}
}

// Descriptor locked.
static void resume_irq(struct irq_desc *desc)
{
	irqd_clear(desc, IRQD_WAKEUP_ARMED);
	if (irqd_has(desc, IRQD_IRQ_ENABLED_ON_SUSPEND)) {
		__disable_irq(desc);
		irqd_clear(desc, IRQD_IRQ_ENABLED_ON_SUSPEND);
	}
	if (desc->istate & IRQS_SUSPENDED)
		goto resume;
	if (!desc->force_resume_depth)
		return;
	// Pretend it was disabled so that the enable below balances.
	desc->depth++;
	irqd_set(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
resume:
	desc->istate &= ~IRQS_SUSPENDED;
	__enable_irq(desc);
}

static void resume_irqs(bool want_early)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		unsigned long flags;

		if (!desc || irq_settings_has(desc, IRQ_NESTED_THREAD))
			continue;
		raw_spin_lock_irqsave(&desc->lock, flags);
		bool is_early = desc->action && (desc->action->flags & IRQA_EARLY_RESUME);
		if (!want_early || is_early)
			resume_irq(desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	}
}

// System-core resume: the early pass. Registered with the system-core
// operations of power management once they exist.
void irq_pm_syscore_resume(void)
{
	resume_irqs(true);
}

void resume_device_irqs(void)
{
	resume_irqs(false);
}

void rearm_wake_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if ((desc->istate & IRQS_SUSPENDED) && irqd_has(desc, IRQD_WAKEUP_STATE)) {
		desc->istate &= ~IRQS_SUSPENDED;
		irqd_set(desc, IRQD_WAKEUP_ARMED);
		__enable_irq(desc);
	}
	irq_put_desc_busunlock(desc, flags);
}

} // extern "C"
