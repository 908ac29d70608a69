// The exact text of the /sys/kernel/irq/<n> files.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/percpu.h>

#include "../../../kernel/irq/internals.h"

namespace {

irqreturn_t hard(int, void *)
{
	return IRQ_HANDLED;
}

TEST(IrqSysfs, FileText)
{
	host::set_cpu(0);
	int r = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(r, 0);
	unsigned int irq = (unsigned int)r;
	struct irq_desc *desc = irq_to_desc(irq);
	static char buf[4096];
	auto text = [&](ssize_t (*show)(struct irq_desc *, char *)) {
		ssize_t n = show(desc, buf);
		return std::string(buf, (size_t)n);
	};

	// A fresh line: no chip name beyond "none", no domain, no actions.
	EXPECT_EQ(text(irq_chip_name_show), "none\n");
	EXPECT_EQ(text(irq_hwirq_show), "");
	EXPECT_EQ(text(irq_type_show), "edge\n");
	EXPECT_EQ(text(irq_wakeup_show), "disabled\n");
	EXPECT_EQ(text(irq_name_show), "");
	EXPECT_EQ(text(irq_actions_show), "");

	*per_cpu_ptr(desc->kstat_irqs, 1) = 7;
	*per_cpu_ptr(desc->kstat_irqs, 7) = 12;
	EXPECT_EQ(text(irq_per_cpu_count_show), "0,7,0,0,0,0,0,12\n");

	struct irq_chip chip = {};
	chip.name = "fake";
	chip.irq_mask = [](struct irq_data *) {};
	chip.irq_unmask = [](struct irq_data *) {};
	chip.flags = IRQCHIP_SKIP_SET_WAKE;
	irq_set_chip_and_handler_name(irq, &chip, handle_level_irq, "level");
	irq_modify_status(irq, 0, IRQ_LEVEL);
	int a, b;
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "first", &a), 0);
	ASSERT_EQ(request_irq(irq, hard, IRQA_SHARED, "second", &b), 0);
	ASSERT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(text(irq_chip_name_show), "fake\n");
	EXPECT_EQ(text(irq_type_show), "level\n");
	EXPECT_EQ(text(irq_wakeup_show), "enabled\n");
	EXPECT_EQ(text(irq_name_show), "level\n");
	EXPECT_EQ(text(irq_actions_show), "first,second\n");

	irq_set_irq_wake(irq, 0);
	free_irq(irq, &a);
	free_irq(irq, &b);
	irq_free_descs(irq, 1);
}

} // namespace
