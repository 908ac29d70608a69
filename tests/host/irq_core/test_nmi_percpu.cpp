// NMI and per-CPU requests: which lines and chips may take them, the
// clean-up of a failed NMI set-up, the per-CPU flag rules, and freeing a
// per-CPU line that is still enabled somewhere.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/irqflags.h>

#include "../../../kernel/irq/internals.h"

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

int nmi_setup_result;
int nmi_setup_ok(struct irq_data *)
{
	return nmi_setup_result;
}

struct NmiTest : ::testing::Test {
	struct irq_chip chip = {};
	unsigned int irq = 0, pcpu = 0;
	int cookie;
	int percpu_cookie; // stands for a per-CPU pointer

	void SetUp() override
	{
		host::set_cpu(0);
		int r = irq_alloc_descs(-1, 0, 2, 0);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		pcpu = irq + 1;
		chip.name = "nmichip";
		chip.irq_mask = [](struct irq_data *) {};
		chip.irq_unmask = [](struct irq_data *) {};
		chip.irq_nmi_setup = nmi_setup_ok;
		chip.flags = IRQCHIP_SUPPORTS_NMI;
		irq_set_chip_and_handler_name(irq, &chip, handle_fasteoi_nmi, "nmi");
		irq_set_chip_and_handler_name(pcpu, &chip, handle_percpu_devid_irq, "percpu");
		ASSERT_EQ(irq_set_percpu_devid(pcpu), 0);
		nmi_setup_result = 0;
		host::printk_clear();
	}
	void TearDown() override
	{
		irq_free_descs(irq, 2);
	}
	struct irq_desc *desc(unsigned int n)
	{
		return irq_to_desc(n);
	}
};

TEST_F(NmiTest, RequestNmiRules)
{
	const unsigned long ok = IRQA_PERCPU | IRQA_NO_AUTOEN;
	EXPECT_EQ(request_nmi(IRQ_NOTCONNECTED, hard, ok, "n", &cookie), -ENOTCONN);
	EXPECT_EQ(request_nmi(irq, hard, ok | IRQA_SHARED, "n", &cookie), -EINVAL);
	EXPECT_EQ(request_nmi(irq, hard, IRQA_NO_AUTOEN, "n", &cookie), -EINVAL); // not per-CPU
	EXPECT_EQ(request_nmi(irq, hard, IRQA_PERCPU, "n", &cookie), -EINVAL);	  // would be auto-enabled
	EXPECT_EQ(request_nmi(irq, nullptr, ok, "n", &cookie), -EINVAL);
	chip.irq_bus_lock = [](struct irq_data *) {};
	EXPECT_EQ(request_nmi(irq, hard, ok, "n", &cookie), -EINVAL); // slow bus
	chip.irq_bus_lock = nullptr;
	chip.flags = 0;
	EXPECT_EQ(request_nmi(irq, hard, ok, "n", &cookie), -EINVAL); // no NMI support
	chip.flags = IRQCHIP_SUPPORTS_NMI;

	// A failing NMI set-up leaves nothing behind.
	nmi_setup_result = -EIO;
	EXPECT_EQ(request_nmi(irq, hard, ok, "n", &cookie), -EINVAL);
	EXPECT_EQ(desc(irq)->action, nullptr);
	EXPECT_FALSE(desc(irq)->istate & IRQS_NMI);

	nmi_setup_result = 0;
	ASSERT_EQ(request_nmi(irq, hard, ok, "n", &cookie), 0);
	EXPECT_TRUE(desc(irq)->istate & IRQS_NMI);
	EXPECT_EQ(desc(irq)->action->flags & (IRQA_NO_THREAD | IRQA_NOBALANCING),
		  (unsigned int)(IRQA_NO_THREAD | IRQA_NOBALANCING));
	EXPECT_EQ(desc(irq)->depth, 1u);
	// An NMI line is no wake source.
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -EINVAL);
	EXPECT_STREQ((const char *)free_nmi(irq, &cookie), "n");
	EXPECT_EQ(desc(irq)->action, nullptr);
	EXPECT_FALSE(desc(irq)->istate & IRQS_NMI);
}

TEST_F(NmiTest, PercpuRequests)
{
	EXPECT_EQ(__request_percpu_irq(pcpu, hard, 0, "pc", nullptr), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(irq, hard, 0, "pc", &percpu_cookie), -EINVAL); // not per-CPU-devid
	EXPECT_EQ(__request_percpu_irq(pcpu, hard, IRQA_SHARED, "pc", &percpu_cookie), -EINVAL);
	ASSERT_EQ(__request_percpu_irq(pcpu, hard, IRQA_TIMER | IRQA_NO_SUSPEND | IRQA_NO_THREAD, "pc",
				       &percpu_cookie),
		  0);
	struct irqaction *a = desc(pcpu)->action;
	EXPECT_EQ(a->dev_id, nullptr);
	EXPECT_EQ(a->percpu_dev_id, &percpu_cookie);
	EXPECT_TRUE(a->flags & IRQA_PERCPU);
	EXPECT_TRUE(a->flags & IRQA_NO_SUSPEND);
	EXPECT_EQ(desc(pcpu)->depth, 1u); // each CPU enables it itself

	// Not an NMI line: preparing NMI delivery is refused.
	local_irq_disable();
	EXPECT_EQ(prepare_percpu_nmi(pcpu), -EINVAL);
	local_irq_enable();

	enable_percpu_irq(pcpu, 0);
	EXPECT_TRUE(irq_percpu_is_enabled(pcpu));
	free_percpu_irq(pcpu, &percpu_cookie);
	EXPECT_NE(host::printk_log().find("percpu IRQ " + std::to_string(pcpu) + " still enabled on CPU0!"),
		  std::string::npos);
	EXPECT_EQ(desc(pcpu)->action, a);
	disable_percpu_irq(pcpu);
	free_percpu_irq(pcpu, &percpu_cookie);
	EXPECT_EQ(desc(pcpu)->action, nullptr);
}

TEST_F(NmiTest, PercpuNmi)
{
	EXPECT_EQ(request_percpu_nmi(pcpu, hard, "pn", &percpu_cookie), 0);
	EXPECT_EQ(desc(pcpu)->action->flags, 0x14c00u);
	EXPECT_TRUE(desc(pcpu)->istate & IRQS_NMI);
	EXPECT_EQ(request_percpu_nmi(pcpu, hard, "pn", &percpu_cookie), -EINVAL); // already an NMI
	local_irq_disable();
	EXPECT_EQ(prepare_percpu_nmi(pcpu), 0);
	nmi_setup_result = -EIO;
	EXPECT_EQ(prepare_percpu_nmi(pcpu), -EIO);
	EXPECT_NE(host::printk_log().find("Failed to setup NMI delivery: irq " + std::to_string(pcpu)),
		  std::string::npos);
	teardown_percpu_nmi(pcpu);
	local_irq_enable();
	free_percpu_nmi(pcpu, &percpu_cookie);
	EXPECT_EQ(desc(pcpu)->action, nullptr);
	EXPECT_FALSE(desc(pcpu)->istate & IRQS_NMI);
}

} // namespace
