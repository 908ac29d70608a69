// Suspend and resume of device interrupts, called directly: lines with a
// no-suspend action are left alone, a wake-armed line that fires runs no
// handler and is reported, resume re-enables and resends it, and a
// forced resume keeps depth balanced.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/hardirq.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/irqflags.h>

#include "../../../kernel/irq/internals.h"

namespace {

int runs;
irqreturn_t hard(int, void *)
{
	runs++;
	return IRQ_HANDLED;
}

struct PmTest : ::testing::Test {
	struct irq_chip chip = {};
	unsigned int irq = 0;
	int cookies[4];

	void SetUp() override
	{
		host::set_cpu(0);
		int r = irq_alloc_descs(-1, 0, 1, 0);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		chip.name = "fake";
		chip.irq_mask = [](struct irq_data *) {};
		chip.irq_unmask = [](struct irq_data *) {};
		chip.irq_ack = [](struct irq_data *) {};
		chip.flags = IRQCHIP_SKIP_SET_WAKE;
		irq_set_chip_and_handler_name(irq, &chip, handle_edge_irq, "edge");
		runs = 0;
		irqt::wakeup_irq = -1;
		irqt::tasklets_scheduled = 0;
	}
	void TearDown() override
	{
		irq_free_descs(irq, 1);
	}
	struct irq_desc *desc()
	{
		return irq_to_desc(irq);
	}
	void fire()
	{
		local_irq_disable();
		preempt_count_add(HARDIRQ_OFFSET);
		generic_handle_irq(irq);
		preempt_count_sub(HARDIRQ_OFFSET);
		local_irq_enable();
	}
};

TEST_F(PmTest, PlainLineSuspendedAndResumed)
{
	ASSERT_EQ(request_irq(irq, hard, 0, "p", &cookies[0]), 0);
	suspend_device_irqs();
	EXPECT_TRUE(desc()->istate & IRQS_SUSPENDED);
	EXPECT_EQ(desc()->depth, 1u);
	resume_device_irqs();
	EXPECT_FALSE(desc()->istate & IRQS_SUSPENDED);
	EXPECT_EQ(desc()->depth, 0u);
	fire();
	EXPECT_EQ(runs, 1);
	free_irq(irq, &cookies[0]);
}

TEST_F(PmTest, NoSuspendLineUntouchedAndSharingWarning)
{
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED | IRQA_NO_SUSPEND, "ns", &cookies[0]), 0);
	suspend_device_irqs();
	EXPECT_FALSE(desc()->istate & IRQS_SUSPENDED);
	EXPECT_EQ(desc()->depth, 0u);
	resume_device_irqs();
	EXPECT_EQ(desc()->depth, 0u);

	host::printk_clear();
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "plain", &cookies[1]), 0);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(desc()->nr_actions, 2u);
	EXPECT_EQ(desc()->no_suspend_depth, 1u);
	free_irq(irq, &cookies[1]);
	free_irq(irq, &cookies[0]);
	EXPECT_EQ(desc()->nr_actions, 0u);
	EXPECT_EQ(desc()->no_suspend_depth, 0u);
}

TEST_F(PmTest, WakeLineFiresWhileSuspended)
{
	ASSERT_EQ(request_irq(irq, hard, 0, "wk", &cookies[0]), 0);
	ASSERT_EQ(irq_set_irq_wake(irq, 1), 0);
	suspend_device_irqs();
	EXPECT_TRUE(irqd_has(desc(), IRQD_WAKEUP_ARMED));
	EXPECT_FALSE(desc()->istate & IRQS_SUSPENDED);

	fire();
	EXPECT_EQ(runs, 0);
	EXPECT_EQ(irqt::wakeup_irq, (int)irq);
	EXPECT_TRUE(desc()->istate & IRQS_SUSPENDED);
	EXPECT_TRUE(desc()->istate & IRQS_PENDING);
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	EXPECT_FALSE(irqd_has(desc(), IRQD_WAKEUP_ARMED));

	resume_device_irqs();
	EXPECT_FALSE(desc()->istate & IRQS_SUSPENDED);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_EQ(irqt::tasklets_scheduled, 1); // the edge is resent
	EXPECT_TRUE(desc()->istate & IRQS_REPLAY);
	irq_set_irq_wake(irq, 0);
	free_irq(irq, &cookies[0]);
}

TEST_F(PmTest, ForcedResumeStaysBalanced)
{
	ASSERT_EQ(request_irq(irq, hard, IRQA_NO_SUSPEND | IRQA_FORCE_RESUME, "fr", &cookies[0]), 0);
	suspend_device_irqs();
	EXPECT_EQ(desc()->depth, 0u);
	resume_device_irqs();
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	free_irq(irq, &cookies[0]);
}

} // namespace
