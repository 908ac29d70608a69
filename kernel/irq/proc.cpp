// Entry points of the interrupt core service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/irq.h>

// Empty until the interrupt core service is built.
extern "C" void init_irq_proc(void)
{
}

// ---- /proc/interrupts ----

#include "internals.h"

#include <arch/irq.h>
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/irqdesc.h>
#include <orvek/fs.h>
#include <orvek/rcupdate.h>
#include <orvek/seq_file.h>
#include <orvek/spinlock.h>

// One line per interrupt number in use; position 0 also writes the CPU
// header and position nr_irqs the architecture's summary rows.
extern "C" int show_interrupts(struct seq_file *p, void *v)
{
	int i = (int)*(loff_t *)v, prec;
	unsigned int j;
	struct irqaction *action;
	struct irq_desc *desc;
	unsigned long flags;
	unsigned int any_count = 0;

	// Label width: 3, and one more for each power of ten from 1000 up
	// to nr_irqs.
	prec = 3;
	for (long k = 1000; prec < 10 && k <= nr_irqs; k *= 10)
		prec++;
	if (i > nr_irqs)
		return 0;
	if (i == nr_irqs)
		return arch_show_interrupts(p, prec);

	if (i == 0) {
		seq_printf(p, "%*s", prec + 8, "");
		for_each_online_cpu(j)
			seq_printf(p, "CPU%-8u", j);
		seq_putc(p, '\n');
	}

	rcu_read_lock();
	desc = irq_to_desc((unsigned int)i);
	if (!desc || irq_settings_has(desc, IRQ_HIDDEN))
		goto outsparse;
	if (desc->kstat_irqs) {
		for_each_online_cpu(j)
			any_count |= kstat_irqs_cpu((unsigned int)i, (int)j);
	}
	if ((!desc->action || desc->action == &chained_action) && !any_count)
		goto outsparse;

	seq_printf(p, "%*d: ", prec, i);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", desc->kstat_irqs ? kstat_irqs_cpu((unsigned int)i, (int)j) : 0);

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip) {
		if (desc->irq_data.chip->irq_print_chip)
			desc->irq_data.chip->irq_print_chip(&desc->irq_data, p);
		else
			seq_printf(p, " %8s", desc->irq_data.chip->name ? desc->irq_data.chip->name : "-");
	} else {
		seq_printf(p, " %8s", "None");
	}
	if (desc->irq_data.domain)
		seq_printf(p, " %*lu", prec, desc->irq_data.hwirq);
	else
		seq_printf(p, " %*s", prec, "");
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	action = desc->action;
	if (action) {
		seq_printf(p, "  %s", action->name);
		while ((action = action->next) != nullptr)
			seq_printf(p, ", %s", action->name);
	}
	seq_putc(p, '\n');
	raw_spin_unlock_irqrestore(&desc->lock, flags);
outsparse:
	rcu_read_unlock();
	return 0;
}
