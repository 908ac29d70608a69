// Text of the read-only files of /sys/kernel/irq/<n>, each at most one
// page. The directory itself is made by the sysfs registration once the
// device model exists; these produce the contents.
#include "internals.h"

#include <arch/pgtable.h>
#include <orvek/cpumask.h>
#include <orvek/percpu.h>
#include <orvek/sprintf.h>

extern "C" {

ssize_t irq_per_cpu_count_show(struct irq_desc *desc, char *buf)
{
	const char *p = "";
	ssize_t ret = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned int c = desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;

		ret += scnprintf(buf + ret, PAGE_SIZE - (size_t)ret, "%s%u", p, c);
		p = ",";
	}
	ret += scnprintf(buf + ret, PAGE_SIZE - (size_t)ret, "\n");
	return ret;
}

ssize_t irq_chip_name_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip && desc->irq_data.chip->name)
		ret = scnprintf(buf, PAGE_SIZE, "%s\n", desc->irq_data.chip->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t irq_hwirq_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.domain)
		ret = scnprintf(buf, PAGE_SIZE, "%lu\n", desc->irq_data.hwirq);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t irq_type_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	ssize_t ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = scnprintf(buf, PAGE_SIZE, "%s\n", irqd_has(desc, IRQD_LEVEL) ? "level" : "edge");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t irq_wakeup_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	ssize_t ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = scnprintf(buf, PAGE_SIZE, "%s\n", irqd_has(desc, IRQD_WAKEUP_STATE) ? "enabled" : "disabled");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t irq_name_show(struct irq_desc *desc, char *buf)
{
	unsigned long flags;
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->name)
		ret = scnprintf(buf, PAGE_SIZE, "%s\n", desc->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t irq_actions_show(struct irq_desc *desc, char *buf)
{
	struct irqaction *action;
	unsigned long flags;
	ssize_t ret = 0;
	const char *p = "";

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (action = desc->action; action != nullptr; action = action->next) {
		ret += scnprintf(buf + ret, PAGE_SIZE - (size_t)ret, "%s%s", p, action->name);
		p = ",";
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (ret)
		ret += scnprintf(buf + ret, PAGE_SIZE - (size_t)ret, "\n");
	return ret;
}

} // extern "C"
