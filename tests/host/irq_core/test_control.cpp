// Line control: nested disable and enable, unbalanced and suspended
// enables, wake nesting and its chip failures, affinity with offline and
// pending moves.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>

#include "../../../kernel/irq/internals.h"

extern "C" int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity);

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

struct cpumask g_chip_mask;
bool g_chip_force;
int g_wake_calls;

int set_affinity(struct irq_data *d, const struct cpumask *m, bool force)
{
	cpumask_copy(&g_chip_mask, m);
	g_chip_force = force;
	cpumask_copy(d->common->effective_affinity, m);
	return IRQ_SET_MASK_OK;
}

int set_wake_fails(struct irq_data *, unsigned int)
{
	g_wake_calls++;
	return -EIO;
}

struct ControlTest : ::testing::Test {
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
		chip.irq_mask = [](struct irq_data *) { irqt::log += "m"; };
		chip.irq_unmask = [](struct irq_data *) { irqt::log += "u"; };
		chip.irq_set_affinity = set_affinity;
		irq_set_chip_and_handler_name(irq, &chip, handle_edge_irq, "edge");
		ASSERT_EQ(request_irq(irq, hard, 0, "ctl", &cookie), 0);
		host::printk_clear();
		irqt::log.clear();
	}
	void TearDown() override
	{
		free_irq(irq, &cookie);
		irq_free_descs(irq, 1);
		for (unsigned int c = 0; c < nr_cpu_ids; c++)
			set_cpu_online(c, true);
	}
	struct irq_desc *desc()
	{
		return irq_to_desc(irq);
	}
};

TEST_F(ControlTest, NestedDisableEnable)
{
	disable_irq(irq);
	disable_irq(irq);
	EXPECT_EQ(desc()->depth, 2u);
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	EXPECT_EQ(irqt::log, ""); // lazy: the chip is not touched
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_TRUE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_FALSE(irqd_has(desc(), IRQD_IRQ_DISABLED));
	EXPECT_TRUE(desc()->status_use_accessors & IRQ_NOPROBE);

	// One enable too many warns and changes nothing.
	enable_irq(irq);
	EXPECT_NE(host::printk_log().find("Unbalanced enable for IRQ " + std::to_string(irq)), std::string::npos);
	EXPECT_EQ(desc()->depth, 0u);

	// A suspended line at depth 1 stays disabled.
	disable_irq_nosync(irq);
	desc()->istate |= IRQS_SUSPENDED;
	host::printk_clear();
	enable_irq(irq);
	EXPECT_NE(host::printk_log().find("Unbalanced enable"), std::string::npos);
	EXPECT_EQ(desc()->depth, 1u);
	desc()->istate &= ~IRQS_SUSPENDED;
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_TRUE(disable_hardirq(irq));
	enable_irq(irq);
}

TEST_F(ControlTest, WakeNesting)
{
	// Neither irq_set_wake nor SKIP_SET_WAKE: -ENXIO, depth back to 0.
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);
	EXPECT_EQ(desc()->wake_depth, 0u);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_NE(host::printk_log().find("Unbalanced IRQ " + std::to_string(irq) + " wake disable"),
		  std::string::npos);

	chip.flags = IRQCHIP_SKIP_SET_WAKE;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(desc()->wake_depth, 2u);
	EXPECT_TRUE(irqd_has(desc(), IRQD_WAKEUP_STATE));
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(irqd_has(desc(), IRQD_WAKEUP_STATE));
	// The chip refuses the last disable: it stays a wake source.
	chip.flags = 0;
	chip.irq_set_wake = set_wake_fails;
	EXPECT_EQ(irq_set_irq_wake(irq, 0), -EIO);
	EXPECT_EQ(desc()->wake_depth, 1u);
	EXPECT_TRUE(irqd_has(desc(), IRQD_WAKEUP_STATE));
	chip.flags = IRQCHIP_SKIP_SET_WAKE;
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(irqd_has(desc(), IRQD_WAKEUP_STATE));

	desc()->istate |= IRQS_NMI;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -EINVAL);
	desc()->istate &= ~IRQS_NMI;
}

TEST_F(ControlTest, AffinityOfflineAndPending)
{
	struct cpumask offline;
	cpumask_clear(&offline);
	cpumask_set_cpu(3, &offline);
	set_cpu_online(3, false);
	irq_modify_status(irq, 0, IRQ_MOVE_PCNTXT);

	EXPECT_EQ(irq_set_affinity(irq, &offline), -EINVAL);
	EXPECT_EQ(irq_force_affinity(irq, &offline), 0);
	EXPECT_TRUE(g_chip_force);
	EXPECT_TRUE(cpumask_equal(&g_chip_mask, &offline));
	EXPECT_TRUE(cpumask_equal(desc()->irq_common_data.affinity, &offline));
	EXPECT_TRUE(irqd_has(desc(), IRQD_AFFINITY_SET));

	// Online CPUs only reach the chip without force.
	struct cpumask two;
	cpumask_clear(&two);
	cpumask_set_cpu(2, &two);
	cpumask_set_cpu(3, &two);
	EXPECT_EQ(irq_set_affinity(irq, &two), 0);
	EXPECT_FALSE(g_chip_force);
	EXPECT_TRUE(cpumask_test_cpu(2, &g_chip_mask));
	EXPECT_FALSE(cpumask_test_cpu(3, &g_chip_mask));

	// Not movable in process context: left pending for the next interrupt.
	irq_modify_status(irq, IRQ_MOVE_PCNTXT, 0);
	cpumask_clear(&g_chip_mask);
	EXPECT_EQ(irq_set_affinity(irq, &offline), 0);
	EXPECT_TRUE(cpumask_empty(&g_chip_mask));
	EXPECT_TRUE(irqd_has(desc(), IRQD_SETAFFINITY_PENDING));
	EXPECT_TRUE(cpumask_equal(desc()->pending_mask, &offline));

	EXPECT_EQ(irq_update_affinity_desc(irq, nullptr), -EOPNOTSUPP);
	EXPECT_EQ(irq_set_affinity(0x7ffff, &two), -EINVAL);
	irq_modify_status(irq, 0, IRQ_NO_BALANCING);
	EXPECT_FALSE(irq_can_set_affinity(irq));
}

// Each affinity change reports the line's new mask from the work item;
// replacing or removing the notifier drops its references, the last one
// releasing it.
struct counted_notify {
	struct irq_affinity_notify n;
	int calls = 0, releases = 0;
	struct cpumask last;
};

TEST_F(ControlTest, AffinityNotifier)
{
	static counted_notify a, b;
	a = {};
	b = {};
	for (counted_notify *c : {&a, &b}) {
		c->n.notify = [](struct irq_affinity_notify *n, const struct cpumask *mask) {
			counted_notify *c = container_of(n, counted_notify, n);
			c->calls++;
			cpumask_copy(&c->last, mask);
		};
		c->n.release = [](struct kref *ref) {
			container_of(ref, counted_notify, n.kref)->releases++;
		};
	}
	irq_modify_status(irq, 0, IRQ_MOVE_PCNTXT);
	ASSERT_EQ(irq_set_affinity_notifier(irq, &a.n), 0);
	EXPECT_EQ(a.n.irq, irq);

	struct cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(1, &one);
	EXPECT_EQ(irq_set_affinity(irq, &one), 0);
	flush_work(&a.n.work);
	EXPECT_EQ(a.calls, 1);
	EXPECT_TRUE(cpumask_equal(&a.last, &one));
	EXPECT_EQ(a.releases, 0);

	// A pending move is reported with the mask it moves to.
	irq_modify_status(irq, IRQ_MOVE_PCNTXT, 0);
	cpumask_set_cpu(2, &one);
	EXPECT_EQ(irq_set_affinity(irq, &one), 0);
	flush_work(&a.n.work);
	EXPECT_EQ(a.calls, 2);
	EXPECT_TRUE(cpumask_equal(&a.last, &one));

	ASSERT_EQ(irq_set_affinity_notifier(irq, &b.n), 0);
	EXPECT_EQ(a.releases, 1);
	EXPECT_EQ(refcount_read(&a.n.kref.refcount), 0u);
	ASSERT_EQ(irq_set_affinity_notifier(irq, nullptr), 0);
	EXPECT_EQ(b.releases, 1);
	EXPECT_EQ(b.calls, 0);
	EXPECT_EQ(irq_set_affinity(irq, &one), 0);
	flush_work(&b.n.work);
	EXPECT_EQ(a.calls + b.calls, 2);

	desc()->istate |= IRQS_NMI;
	EXPECT_EQ(irq_set_affinity_notifier(irq, &b.n), -EINVAL);
	desc()->istate &= ~IRQS_NMI;
	EXPECT_EQ(irq_set_affinity_notifier(0x7ffff, &b.n), -EINVAL);
}

} // namespace
