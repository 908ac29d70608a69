// The interrupt simulator: a software-only domain whose interrupts are
// raised by setting their pending state; a hard-interrupt work item then
// runs their handlers. Pending bits change atomically from any context;
// the work item serialises handling per simulator.
#include "internals.h"

#include <orvek/bitmap.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/irq_sim.h>
#include <orvek/irq_work.h>
#include <orvek/irqdomain.h>
#include <orvek/slab.h>

struct irq_sim_work_ctx {
	struct irq_work work;
	int irq_base;
	unsigned int irq_count;
	unsigned long *pending;
	struct irq_domain *domain;
};

struct irq_sim_irq_ctx {
	int irqnum;
	bool enabled; // unmasked
	struct irq_sim_work_ctx *work_ctx;
};

extern "C" {

static void irq_sim_irqmask(struct irq_data *data)
{
	((struct irq_sim_irq_ctx *)data->chip_data)->enabled = false;
}

static void irq_sim_irqunmask(struct irq_data *data)
{
	((struct irq_sim_irq_ctx *)data->chip_data)->enabled = true;
}

static int irq_sim_set_type(struct irq_data *data, unsigned int type)
{
	// Only edges can be simulated.
	if (type & ~IRQ_TYPE_EDGE_BOTH)
		return -EINVAL;
	data->common->state_use_accessors &= ~IRQD_TRIGGER_MASK;
	data->common->state_use_accessors |= type | IRQD_DEFAULT_TRIGGER_SET;
	return 0;
}

static int irq_sim_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	struct irq_sim_irq_ctx *irq_ctx = (struct irq_sim_irq_ctx *)data->chip_data;
	irq_hw_number_t hwirq = data->hwirq;

	if (which != IRQCHIP_STATE_PENDING)
		return -EINVAL;
	if (irq_ctx->enabled)
		*state = test_bit(hwirq, irq_ctx->work_ctx->pending);
	return 0;
}

static int irq_sim_set_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool state)
{
	struct irq_sim_irq_ctx *irq_ctx = (struct irq_sim_irq_ctx *)data->chip_data;
	irq_hw_number_t hwirq = data->hwirq;

	if (which != IRQCHIP_STATE_PENDING)
		return -EINVAL;
	// A masked simulated interrupt is not raised, and not replayed later.
	if (irq_ctx->enabled) {
		if (state) {
			set_bit(hwirq, irq_ctx->work_ctx->pending);
			irq_work_queue(&irq_ctx->work_ctx->work);
		} else {
			clear_bit(hwirq, irq_ctx->work_ctx->pending);
		}
	}
	return 0;
}

static struct irq_chip irq_sim_irqchip = {
	.name = "irq_sim",
	.irq_mask = irq_sim_irqmask,
	.irq_unmask = irq_sim_irqunmask,
	.irq_set_type = irq_sim_set_type,
	.irq_get_irqchip_state = irq_sim_get_irqchip_state,
	.irq_set_irqchip_state = irq_sim_set_irqchip_state,
};

static void irq_sim_handle_irq(struct irq_work *work)
{
	struct irq_sim_work_ctx *work_ctx = container_of(work, struct irq_sim_work_ctx, work);
	unsigned long offset = 0;

	while (!bitmap_empty(work_ctx->pending, work_ctx->irq_count)) {
		offset = find_next_bit(work_ctx->pending, work_ctx->irq_count, offset);
		if (offset >= work_ctx->irq_count) {
			offset = 0;
			continue;
		}
		clear_bit(offset, work_ctx->pending);
		unsigned int irqnum = irq_find_mapping(work_ctx->domain, offset);
		if (irqnum)
			handle_simple_irq(irq_to_desc(irqnum));
	}
}

static int irq_sim_domain_map(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hw)
{
	struct irq_sim_work_ctx *work_ctx = (struct irq_sim_work_ctx *)domain->host_data;
	struct irq_sim_irq_ctx *irq_ctx;

	irq_ctx = (struct irq_sim_irq_ctx *)kzalloc(sizeof(*irq_ctx), GFP_KERNEL);
	if (!irq_ctx)
		return -ENOMEM;
	irq_set_chip(virq, &irq_sim_irqchip);
	irq_set_chip_data(virq, irq_ctx);
	__irq_set_handler(virq, handle_simple_irq, 0, nullptr);
	irq_modify_status(virq, IRQ_NOREQUEST | IRQ_NOAUTOEN, IRQ_NOPROBE);
	irq_ctx->work_ctx = work_ctx;
	(void)hw;
	return 0;
}

static void irq_sim_domain_unmap(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);
	struct irq_sim_irq_ctx *irq_ctx = (struct irq_sim_irq_ctx *)irqd->chip_data;

	__irq_set_handler(virq, nullptr, 0, nullptr);
	irq_domain_reset_irq_data(irqd);
	kfree(irq_ctx);
}

static const struct irq_domain_ops irq_sim_domain_ops = {
	.map = irq_sim_domain_map,
	.unmap = irq_sim_domain_unmap,
};

struct irq_domain *irq_domain_create_sim(struct fwnode_handle *fwnode, unsigned int num_irqs)
{
	struct irq_sim_work_ctx *work_ctx;
	unsigned long *pending;

	work_ctx = (struct irq_sim_work_ctx *)kmalloc(sizeof(*work_ctx), GFP_KERNEL);
	if (!work_ctx)
		goto err_out;
	pending = (unsigned long *)kcalloc(BITS_TO_LONGS(num_irqs), sizeof(unsigned long), GFP_KERNEL);
	if (!pending)
		goto err_free_work_ctx;
	work_ctx->domain = __irq_domain_add(fwnode, num_irqs, num_irqs, 0, &irq_sim_domain_ops, work_ctx);
	if (!work_ctx->domain)
		goto err_free_bitmap;
	work_ctx->irq_count = num_irqs;
	work_ctx->work = (struct irq_work)IRQ_WORK_INIT_HARD(irq_sim_handle_irq);
	work_ctx->pending = pending;
	return work_ctx->domain;

err_free_bitmap:
	kfree(pending);
err_free_work_ctx:
	kfree(work_ctx);
err_out:
	return (struct irq_domain *)ERR_PTR(-ENOMEM);
}

void irq_domain_remove_sim(struct irq_domain *domain)
{
	struct irq_sim_work_ctx *work_ctx = (struct irq_sim_work_ctx *)domain->host_data;

	irq_work_sync(&work_ctx->work);
	kfree(work_ctx->pending);
	kfree(work_ctx);
	irq_domain_remove(domain);
}

} // extern "C"
