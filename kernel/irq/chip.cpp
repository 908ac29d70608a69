// Chips and flow handlers. Flow handlers run in hard interrupt context
// with local interrupts off; they take the descriptor lock once (the
// per-CPU and NMI flows take none), drive the chip through its operation
// table, allocate nothing and count per CPU. Actions run unlocked with
// IRQD_IRQ_INPROGRESS set, which keeps a second CPU from running the same
// line at the same time.
#define pr_fmt(fmt) "irq: " fmt

#include "internals.h"

#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/smp.h>

DECLARE_PER_CPU(unsigned long, irqs_sum);

extern "C" {

static irqreturn_t bad_chained_irq(int irq, void *dev_id)
{
	(void)dev_id;
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

struct irqaction chained_action = {
	.handler = bad_chained_irq,
};

static unsigned int noop_ret(struct irq_data *data)
{
	(void)data;
	return 0;
}

static void noop(struct irq_data *data)
{
	(void)data;
}

static void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_to_desc(data->irq);

	print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

// ---- chip steps (descriptor lock held) ----

static inline struct irq_chip *chip_of(struct irq_desc *desc)
{
	return desc->irq_data.chip;
}

void mask_irq(struct irq_desc *desc)
{
	if (irqd_has(desc, IRQD_IRQ_MASKED))
		return;
	if (chip_of(desc)->irq_mask) {
		chip_of(desc)->irq_mask(&desc->irq_data);
		irqd_set(desc, IRQD_IRQ_MASKED);
	}
}

void unmask_irq(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_MASKED))
		return;
	if (chip_of(desc)->irq_unmask) {
		chip_of(desc)->irq_unmask(&desc->irq_data);
		irqd_clear(desc, IRQD_IRQ_MASKED);
	}
}

void unmask_threaded_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);

	if (chip->flags & IRQCHIP_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

static void mask_ack_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);

	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irqd_set(desc, IRQD_IRQ_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

static bool irq_may_run(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	// A suspended wake-up line: the suspend code consumed the interrupt.
	if (irq_pm_check_wakeup(desc))
		return false;
	if (!(desc->istate & IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

static inline void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	desc->tot_count++;
	(*this_cpu_ptr(&irqs_sum))++;
}

static inline void kstat_incr_percpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	(*this_cpu_ptr(&irqs_sum))++;
}

// ---- startup, shutdown, enable, disable ----

static int __irq_startup(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	int ret = 0;

	WARN_ON_ONCE(!irqd_has(desc, IRQD_ACTIVATED));
	if (chip->irq_startup) {
		ret = (int)chip->irq_startup(&desc->irq_data);
		irqd_clear(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set(desc, IRQD_IRQ_STARTED);
	return ret;
}

int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	struct irq_data *d = &desc->irq_data;
	const struct cpumask *aff = desc->irq_common_data.affinity;
	int ret = 0;

	desc->depth = 0;
	if (irqd_has(desc, IRQD_IRQ_STARTED)) {
		irq_enable(desc);
	} else if (irqd_has(desc, IRQD_AFFINITY_MANAGED)) {
		irqd_clear(desc, IRQD_MANAGED_SHUTDOWN);
		if (cpumask_any_and(aff, cpu_online_mask) >= nr_cpu_ids) {
			// Started by CPU hotplug once one of its CPUs is up.
			WARN_ON_ONCE(force);
			irqd_set(desc, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(d, false))) {
			irqd_set(desc, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		irq_do_set_affinity(d, aff, false);
		ret = __irq_startup(desc);
	} else {
		if (chip_of(desc)->flags & IRQCHIP_AFFINITY_PRE_STARTUP) {
			irq_setup_affinity(desc);
			ret = __irq_startup(desc);
		} else {
			ret = __irq_startup(desc);
			irq_setup_affinity(desc);
		}
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

int irq_activate(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_AFFINITY_MANAGED))
		return irq_domain_activate_irq(&desc->irq_data, false);
	return 0;
}

int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

static void __irq_disable(struct irq_desc *desc, bool mask)
{
	if (irqd_has(desc, IRQD_IRQ_DISABLED)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irqd_set(desc, IRQD_IRQ_DISABLED);
	if (chip_of(desc)->irq_disable) {
		chip_of(desc)->irq_disable(&desc->irq_data);
		irqd_set(desc, IRQD_IRQ_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

void irq_shutdown(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_STARTED))
		return;
	desc->depth = 1;
	if (chip_of(desc)->irq_shutdown) {
		chip_of(desc)->irq_shutdown(&desc->irq_data);
		irqd_set(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(desc, IRQD_IRQ_STARTED);
}

void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

void irq_enable(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_DISABLED)) {
		unmask_irq(desc);
		return;
	}
	irqd_clear(desc, IRQD_IRQ_DISABLED);
	if (chip_of(desc)->irq_enable) {
		chip_of(desc)->irq_enable(&desc->irq_data);
		irqd_clear(desc, IRQD_IRQ_MASKED);
	} else {
		unmask_irq(desc);
	}
}

// Lazy: the line stays unmasked unless the settings ask otherwise; if it
// fires, the flow handler masks it and records IRQS_PENDING for a resend
// at enable time.
void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, irq_settings_has(desc, IRQ_DISABLE_UNLAZY));
}

void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	if (chip_of(desc)->irq_enable)
		chip_of(desc)->irq_enable(&desc->irq_data);
	else
		chip_of(desc)->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	if (chip_of(desc)->irq_disable)
		chip_of(desc)->irq_disable(&desc->irq_data);
	else
		chip_of(desc)->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

// Runtime power of the chip's device: no domain has a power device yet.
int irq_chip_pm_get(struct irq_data *data)
{
	(void)data;
	return 0;
}

int irq_chip_pm_put(struct irq_data *data)
{
	(void)data;
	return 0;
}

// ---- flow handlers ----

// Under desc->lock, once irq_may_run agreed: a line with no action or
// disabled is only marked pending; the actions do not run.
static bool irq_can_handle_actions(struct irq_desc *desc)
{
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_has(desc, IRQD_IRQ_DISABLED))) {
		desc->istate |= IRQS_PENDING;
		return false;
	}
	return true;
}

static bool irq_can_handle(struct irq_desc *desc)
{
	return irq_may_run(desc) && irq_can_handle_actions(desc);
}

void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (!irq_can_handle(desc))
		goto out_unlock;
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
	if (!irqd_has(desc, IRQD_IRQ_DISABLED) && irqd_has(desc, IRQD_IRQ_MASKED) && !desc->threads_oneshot)
		unmask_irq(desc);
out_unlock:
	raw_spin_unlock(&desc->lock);
}

static void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	if (!(desc->istate & IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (!irqd_has(desc, IRQD_IRQ_DISABLED) && irqd_has(desc, IRQD_IRQ_MASKED) && !desc->threads_oneshot) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

void handle_fasteoi_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);

	raw_spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	if (!irq_can_handle_actions(desc)) {
		mask_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (desc->istate & IRQS_ONESHOT)
		mask_irq(desc);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	raw_spin_unlock(&desc->lock);
	return;
out:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
	raw_spin_unlock(&desc->lock);
}

void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc)) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		goto out_unlock;
	}
	if (irqd_has(desc, IRQD_IRQ_DISABLED) || !desc->action) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		goto out_unlock;
	}
	kstat_incr_irqs_this_cpu(desc);
	chip_of(desc)->irq_ack(&desc->irq_data);
	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			goto out_unlock;
		}
		// Another CPU saw an edge while the actions ran and masked
		// the line: open it again before running them once more.
		if (unlikely(desc->istate & IRQS_PENDING)) {
			if (!irqd_has(desc, IRQD_IRQ_DISABLED) && irqd_has(desc, IRQD_IRQ_MASKED))
				unmask_irq(desc);
		}
		handle_irq_event(desc);
	} while ((desc->istate & IRQS_PENDING) && !irqd_has(desc, IRQD_IRQ_DISABLED));
out_unlock:
	raw_spin_unlock(&desc->lock);
}

void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_can_handle(desc))
		goto out_unlock;
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
out_unlock:
	raw_spin_unlock(&desc->lock);
}

void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_can_handle(desc))
		goto out_unlock;
	desc->istate &= ~IRQS_PENDING;
	irqd_set(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	__handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_clear(desc, IRQD_IRQ_INPROGRESS);
out_unlock:
	raw_spin_unlock(&desc->lock);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_lock_irq(&desc->lock);
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_has(desc, IRQD_IRQ_DISABLED))) {
		desc->istate |= IRQS_PENDING;
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	irqd_set(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock_irq(&desc->lock);

	for (action = desc->action; action; action = action->next)
		ret = (irqreturn_t)(ret | action->thread_fn((int)irq, action->dev_id));
	if (!irq_settings_has(desc, IRQ_NO_DEBUG))
		note_interrupt(desc, ret);

	raw_spin_lock_irq(&desc->lock);
	irqd_clear(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock_irq(&desc->lock);
}

void handle_percpu_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);

	kstat_incr_percpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	kstat_incr_percpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		action->handler((int)irq, raw_cpu_ptr(action->percpu_dev_id));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);

		if (enabled)
			irq_percpu_disable(desc, cpu);
		static bool reported;

		if (!reported) {
			reported = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irqaction *action = desc->action;

	kstat_incr_percpu(desc);
	action->handler((int)irq_desc_get_irq(desc), action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irqaction *action = desc->action;

	kstat_incr_percpu(desc);
	action->handler((int)irq_desc_get_irq(desc), raw_cpu_ptr(action->percpu_dev_id));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

// ---- set-up ----

int irq_set_chip(unsigned int irq, struct irq_chip *chip)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret;

	if (!desc)
		return -EINVAL;
	ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_common_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc ? &desc->irq_data : nullptr;
}

void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	unsigned int trigger, tmp;

	if (!desc)
		return;
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	desc->status_use_accessors &= ~(unsigned int)(clr & _IRQF_MODIFY_MASK);
	desc->status_use_accessors |= (unsigned int)(set & _IRQF_MODIFY_MASK);

	trigger = irqd_get_trigger_type(&desc->irq_data);
	irqd_clear(desc, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL | IRQD_MOVE_PCNTXT);
	if (irq_settings_has(desc, IRQ_NO_BALANCING))
		irqd_set(desc, IRQD_NO_BALANCING);
	if (irq_settings_has(desc, IRQ_PER_CPU))
		irqd_set(desc, IRQD_PER_CPU);
	if (irq_settings_has(desc, IRQ_MOVE_PCNTXT))
		irqd_set(desc, IRQD_MOVE_PCNTXT);
	if (irq_settings_has(desc, IRQ_LEVEL))
		irqd_set(desc, IRQD_LEVEL);
	tmp = desc->status_use_accessors & IRQ_TYPE_SENSE_MASK;
	if (tmp != IRQ_TYPE_NONE)
		trigger = tmp;
	irqd_set(desc, trigger);
	irq_put_desc_unlock(desc, flags);
}

static void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		struct irq_data *irq_data = &desc->irq_data;

		// Skip levels without a real chip, as long as there is a
		// parent level.
		while (irq_data) {
			if (irq_data->chip != &no_irq_chip)
				break;
			if (WARN_ON(is_chained))
				return;
			irq_data = irq_data->parent_data;
		}
		if (WARN_ON(!irq_data || irq_data->chip == &no_irq_chip))
			return;
	}

	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set(desc, IRQD_IRQ_DISABLED);
		if (is_chained) {
			desc->action = nullptr;
			WARN_ON(irq_chip_pm_put(&desc->irq_data));
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);

		// The chip's type setting may replace the flow handler.
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		desc->status_use_accessors |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		desc->action = &chained_action;
		WARN_ON(irq_chip_pm_get(&desc->irq_data));
		irq_activate_and_startup(desc, true);
	}
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

// ---- parent forwarding ----

// Hierarchy callbacks hand the operation to the chip one level up. The
// optional ones fall back to `missing` when the parent leaves them unset.
extern "C++" {
template <auto op>
static inline void irq_chip_call_parent(struct irq_data *data)
{
	data = data->parent_data;
	(data->chip->*op)(data);
}

template <auto op, typename... Args>
static inline int irq_chip_call_parent_or(int missing, struct irq_data *data, Args... args)
{
	data = data->parent_data;
	if (data->chip->*op)
		return (data->chip->*op)(data, args...);
	return missing;
}
} // extern "C++"

void irq_chip_ack_parent(struct irq_data *data)
{
	irq_chip_call_parent<&irq_chip::irq_ack>(data);
}

void irq_chip_mask_parent(struct irq_data *data)
{
	irq_chip_call_parent<&irq_chip::irq_mask>(data);
}

void irq_chip_mask_ack_parent(struct irq_data *data)
{
	irq_chip_call_parent<&irq_chip::irq_mask_ack>(data);
}

void irq_chip_unmask_parent(struct irq_data *data)
{
	irq_chip_call_parent<&irq_chip::irq_unmask>(data);
}

void irq_chip_eoi_parent(struct irq_data *data)
{
	irq_chip_call_parent<&irq_chip::irq_eoi>(data);
}

void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	return irq_chip_call_parent_or<&irq_chip::irq_set_affinity>(-ENOSYS, data, dest, force);
}

int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	return irq_chip_call_parent_or<&irq_chip::irq_set_type>(-ENOSYS, data, type);
}

int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	return irq_chip_call_parent_or<&irq_chip::irq_set_vcpu_affinity>(-ENOSYS, data, vcpu_info);
}

int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (data->chip->irq_set_wake)
		return data->chip->irq_set_wake(data, on);
	return -ENOSYS;
}

int irq_chip_request_resources_parent(struct irq_data *data)
{
	return irq_chip_call_parent_or<&irq_chip::irq_request_resources>(0, data);
}

void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	struct irq_data *pos = nullptr;

	for (; data; data = data->parent_data)
		if (data->chip && data->chip->irq_compose_msi_msg)
			pos = data;
	if (!pos)
		return -ENOSYS;
	pos->chip->irq_compose_msi_msg(pos, msg);
	return 0;
}

} // extern "C"
