// The interrupt core on simulated lines: handlers run in real hard
// interrupt context (the simulator's IRQ work raises a self-interrupt),
// per-CPU counts, nested disables with an edge that arrives while the
// line is lazily disabled and is resent at the last enable, and shared
// lines calling every action.
#include <arch/processor.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/hardirq.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/irq_sim.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/smp.h>

#include "../../kernel/irq/internals.h"

static struct {
	int runs[2];
	bool hardirq;
	bool irqs_off;
} seen;

static irqreturn_t sim_handler(int, void *dev_id)
{
	seen.runs[dev_id == &seen.runs[1]]++;
	seen.hardirq = in_hardirq();
	seen.irqs_off = irqs_disabled();
	return IRQ_HANDLED;
}

// Raises the line and gives the self-interrupt and the resend tasklet
// time to run; returns the handler runs it saw.
static int raise_and_wait(unsigned int irq)
{
	int before = seen.runs[0] + seen.runs[1];

	irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true);
	for (int i = 0; i < 100000 && seen.runs[0] + seen.runs[1] == before; i++)
		cpu_relax();
	return seen.runs[0] + seen.runs[1] - before;
}

static void settle(void)
{
	for (int i = 0; i < 100000; i++)
		cpu_relax();
}

struct sim_line {
	struct irq_domain *domain;
	unsigned int irq;

	sim_line()
	{
		domain = irq_domain_create_sim(nullptr, 1);
		irq = IS_ERR(domain) ? 0 : irq_create_mapping(domain, 0);
		seen = {};
	}
	~sim_line()
	{
		if (irq)
			irq_dispose_mapping(irq);
		if (!IS_ERR(domain))
			irq_domain_remove_sim(domain);
	}
};

KTEST(irq, request_raise_count)
{
	sim_line l;
	KT_EXPECT(l.irq);
	if (!l.irq)
		return;
	KT_EXPECT_EQ(request_irq(l.irq, sim_handler, 0, "ktest-sim", &seen.runs[0]), 0);
	preempt_disable();
	int cpu = (int)smp_processor_id();
	unsigned int count = kstat_irqs_cpu(l.irq, cpu);

	KT_EXPECT_EQ(raise_and_wait(l.irq), 1);
	KT_EXPECT(seen.hardirq);
	KT_EXPECT(seen.irqs_off);
	KT_EXPECT_EQ(kstat_irqs_cpu(l.irq, cpu), count + 1);
	preempt_enable();
	free_irq(l.irq, &seen.runs[0]);
}

// Disabling does not mask the line at once: an edge arriving meanwhile is
// only marked pending, the first enable keeps the line off, and
// the last one replays the edge exactly once.
KTEST(irq, nested_disable_replays_the_edge_once)
{
	sim_line l;
	KT_EXPECT(l.irq);
	if (!l.irq)
		return;
	KT_EXPECT_EQ(request_irq(l.irq, sim_handler, 0, "ktest-sim", &seen.runs[0]), 0);
	struct irq_desc *desc = irq_to_desc(l.irq);

	disable_irq(l.irq);
	disable_irq(l.irq);
	KT_EXPECT_EQ(desc->depth, 2u);
	KT_EXPECT(!irqd_has(desc, IRQD_IRQ_MASKED));
	KT_EXPECT_EQ(raise_and_wait(l.irq), 0);
	KT_EXPECT(desc->istate & IRQS_PENDING);

	enable_irq(l.irq);
	settle();
	KT_EXPECT_EQ(seen.runs[0], 0);
	enable_irq(l.irq);
	settle();
	KT_EXPECT_EQ(seen.runs[0], 1);
	KT_EXPECT(!(desc->istate & IRQS_PENDING));
	KT_EXPECT_EQ(desc->depth, 0u);
	free_irq(l.irq, &seen.runs[0]);
}

// A shared line calls every action; a request without IRQA_SHARED is
// refused while it has one.
KTEST(irq, shared_line_calls_every_action)
{
	sim_line l;
	KT_EXPECT(l.irq);
	if (!l.irq)
		return;
	KT_EXPECT_EQ(request_irq(l.irq, sim_handler, IRQA_SHARED, "ktest-a", &seen.runs[0]), 0);
	KT_EXPECT_EQ(request_irq(l.irq, sim_handler, IRQA_SHARED, "ktest-b", &seen.runs[1]), 0);
	int other;
	KT_EXPECT_EQ(request_irq(l.irq, sim_handler, 0, "ktest-c", &other), -EBUSY);

	KT_EXPECT_EQ(raise_and_wait(l.irq), 2);
	KT_EXPECT_EQ(seen.runs[0], 1);
	KT_EXPECT_EQ(seen.runs[1], 1);
	free_irq(l.irq, &seen.runs[0]);
	KT_EXPECT_EQ(raise_and_wait(l.irq), 1);
	KT_EXPECT_EQ(seen.runs[1], 2);
	free_irq(l.irq, &seen.runs[1]);
}
