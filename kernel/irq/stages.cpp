// Temporary entry points of the parts of the interrupt core that are not
// built yet; each is replaced by the real one in the file named. They do
// what is right for a descriptor without domain, spurious accounting,
// resend, suspend state or proc directory, and nothing more.
#include "internals.h"

#include <orvek/errno.h>
#include <orvek/irqdomain.h>

extern "C" {

// Hierarchical activation (kernel/irq/irqdomain.cpp): each level with a
// domain that activates is activated from the bottom up, deactivated
// from the top down; a level without a domain has nothing to do.
static int activate_levels(struct irq_data *d, bool reserve)
{
	if (!d)
		return 0;
	int ret = activate_levels(d->parent_data, reserve);
	if (!ret && d->domain && d->domain->ops->activate)
		ret = d->domain->ops->activate(d->domain, d, reserve);
	return ret;
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	if (irq_data->common->state_use_accessors & IRQD_ACTIVATED)
		return 0;
	int ret = activate_levels(irq_data, reserve);
	if (!ret)
		irq_data->common->state_use_accessors |= IRQD_ACTIVATED;
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (!(irq_data->common->state_use_accessors & IRQD_ACTIVATED))
		return;
	for (struct irq_data *d = irq_data; d; d = d->parent_data)
		if (d->domain && d->domain->ops->deactivate)
			d->domain->ops->deactivate(d->domain, d);
	irq_data->common->state_use_accessors &= ~IRQD_ACTIVATED;
}

// Proc files (kernel/irq/proc.cpp).
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	(void)irq;
	(void)desc;
}

// Proc files (kernel/irq/proc.cpp).
void register_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	(void)irq;
	(void)desc;
}

void register_handler_proc(unsigned int irq, struct irqaction *action)
{
	(void)irq;
	(void)action;
}

void unregister_handler_proc(unsigned int irq, struct irqaction *action)
{
	(void)irq;
	(void)action;
}

} // extern "C"

