// Legacy line probing: a driver that cannot be told its interrupt starts
// every unused line, makes its device interrupt, and asks which one fired.
//
// Process context; sleeps. probing_active is held from probe_irq_on until
// probe_irq_mask or probe_irq_off, so only one probe runs at a time. Each
// line is changed under its descriptor lock with interrupts disabled; the
// flow handlers clear IRQS_WAITING when the line fires.
#include "internals.h"

#include <orvek/async.h>
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <orvek/mutex.h>

static DEFINE_MUTEX(probing_active);

// A line is probed only while nothing is installed on it and its owner
// has not excluded it.
static bool irq_probeable(struct irq_desc *desc)
{
	return !desc->action && !irq_settings_has(desc, IRQ_NOPROBE);
}

// Ends the probe of one line: true if it fired since it was armed.
static bool irq_probe_finish(struct irq_desc *desc)
{
	bool fired = !(desc->istate & IRQS_WAITING);

	desc->istate &= ~IRQS_AUTODETECT;
	irq_shutdown_and_deactivate(desc);
	return fired;
}

extern "C" {

unsigned long probe_irq_on(void)
{
	unsigned long mask = 0;
	int i;

	async_synchronize_full();
	mutex_lock(&probing_active);

	// First pass: start the lines so that interrupts which have been
	// pending for a long time arrive now, before the real arming.
	for (i = nr_irqs - 1; i >= 0; i--) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_probeable(desc)) {
			struct irq_chip *chip = desc->irq_data.chip;

			if (chip && chip->irq_set_type)
				chip->irq_set_type(&desc->irq_data, IRQ_TYPE_PROBE);
			irq_activate_and_startup(desc, false);
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	msleep(20);

	// Second pass: arm detection. A line that cannot be started keeps
	// its interrupt as pending rather than losing it.
	for (i = nr_irqs - 1; i >= 0; i--) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_probeable(desc)) {
			desc->istate |= IRQS_AUTODETECT | IRQS_WAITING;
			if (irq_activate_and_startup(desc, false))
				desc->istate |= IRQS_PENDING;
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	msleep(100);

	// Lines that fired without the device being asked are noise: drop
	// them; the quiet ones below 32 make the returned mask.
	for (i = 0; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (desc->istate & IRQS_AUTODETECT) {
			if (!(desc->istate & IRQS_WAITING))
				irq_probe_finish(desc);
			else if (i < 32)
				mask |= 1UL << i;
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	return mask;
}

unsigned int probe_irq_mask(unsigned long val)
{
	unsigned int mask = 0;

	for (int i = 0; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if ((desc->istate & IRQS_AUTODETECT) && irq_probe_finish(desc) && i < 16)
			mask |= 1U << i;
		raw_spin_unlock_irq(&desc->lock);
	}
	mutex_unlock(&probing_active);
	return mask & (unsigned int)val;
}

int probe_irq_off(unsigned long val)
{
	int irq_found = 0, nr_of_irqs = 0;

	(void)val;
	for (int i = 0; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if ((desc->istate & IRQS_AUTODETECT) && irq_probe_finish(desc)) {
			if (!nr_of_irqs)
				irq_found = i;
			nr_of_irqs++;
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	mutex_unlock(&probing_active);
	return nr_of_irqs > 1 ? -irq_found : irq_found;
}

} // extern "C"
