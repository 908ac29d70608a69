// The interrupt simulator: raising through the pending state, masked
// interrupts ignored and not replayed, edge-only types, and an interrupt
// raised again from its own handler served in the same work pass.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irq_sim.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>

#include "../../../kernel/irq/internals.h"

extern "C" void irqt_run_work(void);

namespace {

int runs;
int reraise;
unsigned int sim_irq;

irqreturn_t sim_handler(int irq, void *)
{
	runs++;
	EXPECT_TRUE(in_hardirq());
	if (reraise-- > 0)
		irq_set_irqchip_state((unsigned int)irq, IRQCHIP_STATE_PENDING, true);
	return IRQ_HANDLED;
}

TEST(IrqSim, RaiseMaskAndReraise)
{
	host::set_cpu(0);
	struct irq_domain *d = irq_domain_create_sim(nullptr, 4);
	ASSERT_FALSE(IS_ERR(d));
	sim_irq = irq_create_mapping(d, 2);
	ASSERT_NE(sim_irq, 0u);
	struct irq_desc *desc = irq_to_desc(sim_irq);
	EXPECT_EQ(desc->handle_irq, handle_simple_irq);
	EXPECT_STREQ(desc->irq_data.chip->name, "irq_sim");
	EXPECT_TRUE(desc->status_use_accessors & IRQ_NOPROBE);

	int cookie;
	ASSERT_EQ(request_irq(sim_irq, sim_handler, 0, "sim", &cookie), 0);
	EXPECT_EQ(irq_set_irq_type(sim_irq, IRQ_TYPE_LEVEL_HIGH), -EINVAL);
	EXPECT_EQ(irq_set_irq_type(sim_irq, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_EDGE_RISING);

	runs = 0;
	EXPECT_EQ(irq_set_irqchip_state(sim_irq, IRQCHIP_STATE_PENDING, true), 0);
	bool pending = false;
	EXPECT_EQ(irq_get_irqchip_state(sim_irq, IRQCHIP_STATE_PENDING, &pending), 0);
	EXPECT_TRUE(pending);
	irqt_run_work();
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(irq_set_irqchip_state(sim_irq, IRQCHIP_STATE_ACTIVE, true), -EINVAL);

	// Raised again from its own handler: served in the same pass.
	runs = 0;
	reraise = 2;
	irq_set_irqchip_state(sim_irq, IRQCHIP_STATE_PENDING, true);
	int passes = irqt::work_runs;
	irqt_run_work();
	EXPECT_EQ(runs, 3);
	// The re-raises were served by the running pass; the pass queued
	// meanwhile finds nothing left.
	EXPECT_LE(irqt::work_runs, passes + 2);

	// Masked: raising does nothing, and unmasking does not replay it.
	runs = 0;
	disable_irq(sim_irq);
	irq_modify_status(sim_irq, 0, IRQ_DISABLE_UNLAZY);
	desc->irq_data.chip->irq_mask(&desc->irq_data);
	irqd_set(desc, IRQD_IRQ_MASKED);
	irq_set_irqchip_state(sim_irq, IRQCHIP_STATE_PENDING, true);
	irqt_run_work();
	enable_irq(sim_irq);
	irqt_run_work();
	EXPECT_FALSE(irqd_has(desc, IRQD_IRQ_MASKED)); // unmasked again
	pending = true;
	EXPECT_EQ(irq_get_irqchip_state(sim_irq, IRQCHIP_STATE_PENDING, &pending), 0);
	EXPECT_FALSE(pending);
	EXPECT_EQ(runs, 0);

	free_irq(sim_irq, &cookie);
	irq_dispose_mapping(sim_irq);
	irq_domain_remove_sim(d);
}

} // namespace
