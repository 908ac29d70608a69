// Temporary entry points of the parts of the interrupt core that are not
// built yet; each is replaced by the real one in the file named. They do
// what is right for a descriptor without domain, spurious accounting,
// resend, suspend state or proc directory, and nothing more.
#include "internals.h"

#include <orvek/errno.h>

extern "C" {

// Hierarchical activation (kernel/irq/irqdomain.cpp): a level without a
// domain has nothing to activate.
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	(void)reserve;
	irq_data->common->state_use_accessors |= IRQD_ACTIVATED;
	return 0;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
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

