// The interrupt simulator: software interrupts raised through the
// pending state of irq_set_irqchip_state.
#pragma once

#include <orvek/compiler.h>

struct fwnode_handle;
struct irq_domain;

__BEGIN_DECLS
// A domain of num_irqs simulated interrupts, or ERR_PTR(-ENOMEM).
struct irq_domain *irq_domain_create_sim(struct fwnode_handle *fwnode, unsigned int num_irqs);
void irq_domain_remove_sim(struct irq_domain *domain);
__END_DECLS
