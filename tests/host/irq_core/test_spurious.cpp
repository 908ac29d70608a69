// Spurious detection through note_interrupt: the 100000-interrupt window
// at its threshold, isolated misses, the one-interrupt-late judgement of
// threaded lines and the bogus-return budget; then resend of level and
// edge lines.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/jiffies.h>

#include "../../../kernel/irq/internals.h"

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

struct SpuriousTest : ::testing::Test {
	struct irq_chip chip = {};
	unsigned int irq = 0;
	int cookie;

	void SetUp() override
	{
		host::set_cpu(0);
		int r = irq_alloc_descs(-1, 0, 1, 0);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		chip.name = "fake";
		chip.irq_mask = [](struct irq_data *) {};
		chip.irq_unmask = [](struct irq_data *) {};
		irq_set_chip_and_handler_name(irq, &chip, handle_edge_irq, "edge");
		ASSERT_EQ(request_irq(irq, hard, 0, "sp", &cookie), 0);
		host::printk_clear();
		irqt::timer_arms = 0;
		irqt::tasklets_scheduled = 0;
	}
	void TearDown() override
	{
		free_irq(irq, &cookie);
		irq_free_descs(irq, 1);
	}
	struct irq_desc *desc()
	{
		return irq_to_desc(irq);
	}
	bool logged(const std::string &s)
	{
		return host::printk_log().find(s) != std::string::npos;
	}
};

TEST_F(SpuriousTest, WindowThreshold)
{
	struct {
		unsigned int unhandled;
		bool disabled;
	} cases[] = {{99900, false}, {99901, true}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.unhandled);
		for (unsigned int i = 0; i < c.unhandled; i++)
			note_interrupt(desc(), IRQ_NONE);
		for (unsigned int i = c.unhandled; i < 100000; i++)
			note_interrupt(desc(), IRQ_HANDLED);
		EXPECT_EQ(desc()->irqs_unhandled, 0u);
		EXPECT_EQ(desc()->irq_count, 0u);
		EXPECT_EQ(!!(desc()->istate & IRQS_SPURIOUS_DISABLED), c.disabled);
		EXPECT_EQ(irqd_has(desc(), IRQD_IRQ_DISABLED), c.disabled);
		EXPECT_EQ(logged("Disabling IRQ #" + std::to_string(irq)), c.disabled);
		EXPECT_EQ(logged("irq " + std::to_string(irq) + ": nobody cared (try booting with the \"irqpoll\" option)"),
			  c.disabled);
		EXPECT_EQ(irqt::timer_arms, c.disabled ? 1 : 0);
	}
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_EQ(irqt::timer_expires, jiffies + 100);

	// A second sharer re-enables a line disabled as spurious.
	int second;
	desc()->action->flags |= IRQA_SHARED;
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "sp2", &second), 0);
	EXPECT_FALSE(desc()->istate & IRQS_SPURIOUS_DISABLED);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	free_irq(irq, &second);
	desc()->action->flags &= ~IRQA_SHARED;
}

TEST_F(SpuriousTest, IsolatedMissesNeverAccumulate)
{
	for (unsigned int i = 0; i < 100000; i++) {
		jiffies += 101;
		note_interrupt(desc(), IRQ_NONE);
		ASSERT_LE(desc()->irqs_unhandled, 1u);
	}
	EXPECT_FALSE(desc()->istate & IRQS_SPURIOUS_DISABLED);
	// Misses 100 jiffies apart still count as a run.
	desc()->irqs_unhandled = 0;
	for (int i = 0; i < 3; i++) {
		jiffies += 100;
		note_interrupt(desc(), IRQ_NONE);
	}
	EXPECT_EQ(desc()->irqs_unhandled, 3u);
}

TEST_F(SpuriousTest, ThreadedLineJudgedOneLate)
{
	note_interrupt(desc(), IRQ_WAKE_THREAD);
	EXPECT_EQ(desc()->irqs_unhandled, 0u);
	EXPECT_EQ(desc()->irq_count, 0u);
	EXPECT_TRUE(desc()->threads_handled_last & (int)0x80000000);
	// No thread reported the previous one handled: unclaimed.
	note_interrupt(desc(), IRQ_WAKE_THREAD);
	EXPECT_EQ(desc()->irqs_unhandled, 1u);
	EXPECT_EQ(desc()->irq_count, 1u);
	// One did now: claimed.
	atomic_inc(&desc()->threads_handled);
	note_interrupt(desc(), IRQ_WAKE_THREAD);
	EXPECT_EQ(desc()->irqs_unhandled, 1u);
	EXPECT_EQ(desc()->irq_count, 2u);
	// Handled together with a wake clears the deferral.
	note_interrupt(desc(), (irqreturn_t)(IRQ_WAKE_THREAD | IRQ_HANDLED));
	EXPECT_FALSE(desc()->threads_handled_last & (int)0x80000000);
}

TEST_F(SpuriousTest, BogusReturnBudget)
{
	for (int i = 0; i < 150; i++)
		note_interrupt(desc(), (irqreturn_t)4);
	std::string log = host::printk_log();
	size_t n = 0;
	for (size_t at = 0; (at = log.find("bogus return value 4", at)) != std::string::npos; at++)
		n++;
	EXPECT_EQ(n, 100u);
	EXPECT_EQ(desc()->irqs_unhandled, 0u);
	EXPECT_EQ(desc()->irq_count, 0u);
}

int retrigger_ok(struct irq_data *)
{
	return 1;
}

TEST_F(SpuriousTest, Resend)
{
	unsigned long flags;
	struct irq_desc *d = desc();

	raw_spin_lock_irqsave(&d->lock, flags);
	d->status_use_accessors |= IRQ_LEVEL;
	d->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(d, false), -EINVAL);
	EXPECT_FALSE(d->istate & IRQS_PENDING);
	d->status_use_accessors &= ~IRQ_LEVEL;

	EXPECT_EQ(check_irq_resend(d, false), 0); // nothing pending
	EXPECT_EQ(irqt::tasklets_scheduled, 0);
	d->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(d, false), 0);
	EXPECT_TRUE(d->istate & IRQS_REPLAY);
	EXPECT_EQ(irqt::tasklets_scheduled, 1);
	d->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(d, false), -EBUSY);

	// The controller retriggers: no software resend.
	d->istate &= ~IRQS_REPLAY;
	chip.irq_retrigger = retrigger_ok;
	EXPECT_EQ(check_irq_resend(d, true), 0);
	EXPECT_EQ(irqt::tasklets_scheduled, 1);
	chip.irq_retrigger = nullptr;

	d->istate &= ~IRQS_REPLAY;
	irqd_set(d, IRQD_HANDLE_ENFORCE_IRQCTX);
	EXPECT_EQ(check_irq_resend(d, true), -EINVAL);
	irqd_clear(d, IRQD_HANDLE_ENFORCE_IRQCTX);
	d->istate &= ~(IRQS_REPLAY | IRQS_PENDING);
	raw_spin_unlock_irqrestore(&d->lock, flags);
}

} // namespace
