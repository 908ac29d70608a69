// Replaying an edge interrupt that arrived while its line was disabled:
// by the controller's retrigger, or in software from a tasklet.
#include "internals.h"

#include <orvek/bitmap.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>

// Numbers waiting for a software resend; atomic bit operations only.
static unsigned long irqs_resend[BITS_TO_LONGS(IRQ_BITMAP_BITS)];

static void resend_irqs(struct tasklet_struct *unused)
{
	(void)unused;
	for (;;) {
		unsigned long irq = find_first_bit(irqs_resend, (unsigned long)nr_irqs);

		if (irq >= (unsigned long)nr_irqs)
			break;
		clear_bit(irq, irqs_resend);
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);
		if (!desc)
			continue;
		local_irq_disable();
		desc->handle_irq(desc);
		local_irq_enable();
	}
}

static struct tasklet_struct resend_tasklet = {
	nullptr, 0, ATOMIC_INIT(0), true, {.callback = resend_irqs}, 0,
};

static int irq_sw_resend(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	// A line that must be handled in hard interrupt context cannot be
	// replayed from a tasklet.
	if (irqd_has(desc, IRQD_HANDLE_ENFORCE_IRQCTX))
		return -EINVAL;
	if (irq_settings_has(desc, IRQ_NESTED_THREAD)) {
		if (!desc->parent_irq)
			return -EINVAL;
		irq = (unsigned int)desc->parent_irq;
	}
	set_bit(irq, irqs_resend);
	tasklet_schedule(&resend_tasklet);
	return 0;
}

static bool try_retrigger(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->irq_retrigger)
		return chip->irq_retrigger(&desc->irq_data) != 0;
	return irq_chip_retrigger_hierarchy(&desc->irq_data) != 0;
}

extern "C" int check_irq_resend(struct irq_desc *desc, bool inject)
{
	int err = 0;

	// The controller raises a level line again by itself.
	if (irq_settings_has(desc, IRQ_LEVEL)) {
		desc->istate &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->istate & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->istate & IRQS_PENDING) && !inject)
		return 0;
	desc->istate &= ~IRQS_PENDING;
	if (!try_retrigger(desc))
		err = irq_sw_resend(desc);
	if (!err)
		desc->istate |= IRQS_REPLAY;
	return err;
}
