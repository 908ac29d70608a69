// Deferred affinity moves applied at a line's next interrupt, and moving
// lines when CPUs go down or come up.
#define pr_fmt(fmt) fmt

#include "internals.h"

#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/smp.h>

extern "C" {

bool irq_fixup_move_pending(struct irq_desc *desc, bool force_clear)
{
	if (!irqd_has(desc, IRQD_SETAFFINITY_PENDING))
		return false;
	// A move only to offline CPUs is dropped.
	if (!cpumask_intersects(desc->pending_mask, cpu_online_mask)) {
		irqd_clear(desc, IRQD_SETAFFINITY_PENDING);
		return false;
	}
	if (force_clear)
		irqd_clear(desc, IRQD_SETAFFINITY_PENDING);
	return true;
}

void irq_move_masked_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_to_desc(idata->irq);
	struct irq_data *data = &desc->irq_data;
	struct irq_chip *chip = data->chip;

	if (!irqd_has(desc, IRQD_SETAFFINITY_PENDING))
		return;
	irqd_clear(desc, IRQD_SETAFFINITY_PENDING);
	if (irqd_has(desc, IRQD_PER_CPU)) {
		WARN_ON(1);
		return;
	}
	if (cpumask_empty(desc->pending_mask) || !chip || !chip->irq_set_affinity)
		return;
	if (cpumask_intersects(desc->pending_mask, cpu_online_mask)) {
		int ret = irq_do_set_affinity(data, desc->pending_mask, false);

		// Busy: retry at the next interrupt.
		if (ret == -EBUSY) {
			irqd_set(desc, IRQD_SETAFFINITY_PENDING);
			return;
		}
	}
	cpumask_clear(desc->pending_mask);
}

void __irq_move_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_to_desc(idata->irq);
	struct irq_data *data = &desc->irq_data;
	bool masked;

	if (irqd_has(desc, IRQD_IRQ_DISABLED))
		return;
	// Direct chip calls: the masked state of the line does not change.
	masked = irqd_has(desc, IRQD_IRQ_MASKED);
	if (!masked && data->chip->irq_mask)
		data->chip->irq_mask(data);
	irq_move_masked_irq(data);
	if (!masked && data->chip->irq_unmask)
		data->chip->irq_unmask(data);
}

static bool migrate_one_irq(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	struct irq_chip *chip = d->chip;
	const struct cpumask *affinity;
	bool maskchip, brokeaff = false;
	unsigned int cpu = smp_processor_id();
	int err;

	if (!chip || !chip->irq_set_affinity) {
		pr_debug("IRQ %u: Unable to migrate away\n", d->irq);
		return false;
	}
	irq_force_complete_move(desc);

	bool needs_move = false;
	if (!irqd_has(desc, IRQD_PER_CPU) && irqd_has(desc, IRQD_IRQ_STARTED)) {
		const struct cpumask *m = desc->irq_common_data.effective_affinity;

		if (cpumask_empty(m))
			m = desc->irq_common_data.affinity;
		bool others = cpumask_weight(m) > (cpumask_test_cpu(cpu, m) ? 1u : 0u);

		if (others && cpumask_any_and(m, cpu_online_mask) >= nr_cpu_ids) {
			pr_warn("Eff. affinity %*pbl of IRQ %u contains only offline CPUs after offlining CPU %u\n",
				cpumask_pr_args(m), d->irq, cpu);
			needs_move = true;
		} else {
			needs_move = cpumask_test_cpu(cpu, m);
		}
	}
	if (!needs_move) {
		irq_fixup_move_pending(desc, false);
		return false;
	}

	if (irq_fixup_move_pending(desc, true))
		affinity = desc->pending_mask;
	else
		affinity = desc->irq_common_data.affinity;

	maskchip = !irqd_has(desc, IRQD_MOVE_PCNTXT) && !irqd_has(desc, IRQD_IRQ_MASKED);
	if (maskchip && chip->irq_mask)
		chip->irq_mask(d);

	if (cpumask_any_and(affinity, cpu_online_mask) >= nr_cpu_ids) {
		// Managed lines wait, shut down, for one of their CPUs.
		if (irqd_has(desc, IRQD_AFFINITY_MANAGED)) {
			irqd_set(desc, IRQD_MANAGED_SHUTDOWN);
			irq_shutdown_and_deactivate(desc);
			return false;
		}
		affinity = cpu_online_mask;
		brokeaff = true;
	}

	err = irq_do_set_affinity(d, affinity, false);
	if (err) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (__ratelimit(&rs))
			pr_warn("IRQ%u: set affinity failed(%d).\n", d->irq, err);
		brokeaff = false;
	}
	if (maskchip && chip->irq_unmask)
		chip->irq_unmask(d);
	return brokeaff;
}

void irq_migrate_all_off_this_cpu(void)
{
	unsigned int irq;

	for (irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		bool affinity_broken;

		if (!desc)
			continue;
		raw_spin_lock(&desc->lock);
		affinity_broken = migrate_one_irq(desc);
		raw_spin_unlock(&desc->lock);
		if (affinity_broken) {
			static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

			if (__ratelimit(&rs))
				pr_debug("IRQ %u: no longer affine to CPU%u\n", irq, smp_processor_id());
		}
	}
}

static void irq_restore_affinity_of_irq(struct irq_desc *desc, unsigned int cpu)
{
	const struct cpumask *affinity = desc->irq_common_data.affinity;

	if (!irqd_has(desc, IRQD_AFFINITY_MANAGED) || !desc->action || !desc->irq_data.chip ||
	    !cpumask_test_cpu(cpu, affinity))
		return;
	if (irqd_has(desc, IRQD_MANAGED_SHUTDOWN)) {
		irq_startup(desc, true, false);
		return;
	}
	// Single-target lines are re-applied only under managed-interrupt
	// CPU isolation, which comes with the scheduler's housekeeping.
	if (!irqd_has(desc, IRQD_SINGLE_TARGET))
		irq_set_affinity_locked(&desc->irq_data, affinity, false);
}

int irq_affinity_online_cpu(unsigned int cpu)
{
	unsigned int irq;

	irq_lock_sparse();
	for (irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		irq_restore_affinity_of_irq(desc, cpu);
		raw_spin_unlock_irq(&desc->lock);
	}
	irq_unlock_sparse();
	return 0;
}

} // extern "C"
