// Nested enable and disable of lines, waiting for running handlers,
// affinity, wake sources and controller state. Everything changes under
// the descriptor lock; enable, disable, wake and controller-state calls
// also hold the chip bus lock around it.
#define pr_fmt(fmt) "genirq: " fmt

#include "internals.h"

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/smp.h>

extern cpumask_var_t irq_default_affinity;

// Work masks shared by all lines, each under its own lock; taken inside
// the descriptor lock.
static DEFINE_RAW_SPINLOCK(tmp_mask_lock);
static struct cpumask tmp_mask; // guarded by tmp_mask_lock
static DEFINE_RAW_SPINLOCK(affinity_mask_lock);
static struct cpumask affinity_mask; // guarded by affinity_mask_lock

extern "C" {

// ---- enable and disable ----

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
err_out:
		pr_warn("Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		// No longer available to autoprobing.
		desc->status_use_accessors |= IRQ_NOPROBE;
		// Enables a started line, or starts one requested with
		// no-auto-enable; depth becomes 0 there.
		irq_startup(desc, true, false);
		break;
	default:
		desc->depth--;
	}
}

static bool __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return false;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return true;
}

void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

void disable_nmi_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);

void disable_irq(unsigned int irq)
{
	if (__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (!desc->irq_data.chip)
		pr_err("enable_irq before setup/request_irq: irq %u\n", irq);
	else
		__enable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
}

void enable_nmi(unsigned int irq)
{
	enable_irq(irq);
}

// ---- waiting for handlers ----

int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	for (; data; data = data->parent_data) {
		struct irq_chip *chip = data->chip;

		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			return chip->irq_get_irqchip_state(data, which, state);
	}
	return -EINVAL;
}

void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = &desc->irq_data;
	bool inprogress;

	do {
		unsigned long flags;

		while (irqd_has(desc, IRQD_IRQ_INPROGRESS))
			cpu_relax();
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_has(desc, IRQD_IRQ_INPROGRESS);
		if (!inprogress && sync_chip) {
			bool active = false;

			// An error leaves the answer at not active.
			if (!__irq_get_irqchip_state(irqd, IRQCHIP_STATE_ACTIVE, &active))
				inprogress = active;
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, true);
		wait_event(desc->wait_for_threads, !atomic_read(&desc->threads_active));
	}
}

// ---- per-CPU lines ----

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);

		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

void enable_percpu_nmi(unsigned int irq, unsigned int type)
{
	enable_percpu_irq(irq, type);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

void disable_percpu_nmi(unsigned int irq)
{
	disable_percpu_irq(irq);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	bool is_enabled;

	if (!desc)
		return false;
	is_enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

// ---- wake sources ----

static int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	if (desc->istate & IRQS_NMI) {
		ret = -EINVAL;
		goto out_unlock;
	}
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(desc, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(desc, IRQD_WAKEUP_STATE);
		}
	}
out_unlock:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

// ---- affinity ----

static bool __irq_can_set_affinity(struct irq_desc *desc)
{
	return desc && !irqd_has(desc, IRQD_PER_CPU | IRQD_NO_BALANCING) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

int irq_can_set_affinity(unsigned int irq)
{
	return __irq_can_set_affinity(irq_to_desc(irq));
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_has(desc, IRQD_AFFINITY_MANAGED);
}

// Each handler thread moves to the new CPUs at its next run.
void irq_set_thread_affinity(struct irq_desc *desc)
{
	struct irqaction *action;

	for (action = desc->action; action; action = action->next) {
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (action->secondary && action->secondary->thread)
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
	}
}

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(data->irq);
	struct irq_chip *chip = data->chip;
	unsigned long flags;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	// CPU isolation of managed lines comes with the scheduler's
	// housekeeping masks; until then every CPU is a housekeeper.
	raw_spin_lock_irqsave(&tmp_mask_lock, flags);
	cpumask_and(&tmp_mask, mask, cpu_online_mask);
	if (!force && cpumask_empty(&tmp_mask))
		ret = -EINVAL;
	else if (force)
		ret = chip->irq_set_affinity(data, mask, true);
	else
		ret = chip->irq_set_affinity(data, &tmp_mask, false);
	raw_spin_unlock_irqrestore(&tmp_mask_lock, flags);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(desc->irq_common_data.effective_affinity)) {
			static bool warned;

			if (!warned) {
				warned = true;
				pr_warn("irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
					data->irq);
			}
		}
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

static void irq_set_pending_move(struct irq_desc *desc, const struct cpumask *mask)
{
	irqd_set(desc, IRQD_SETAFFINITY_PENDING);
	cpumask_copy(desc->pending_mask, mask);
}

int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(data->irq);
	struct irq_chip *chip = data->chip;
	int ret = 0;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	if (!irqd_has(desc, IRQD_ACTIVATED) && irqd_has(desc, IRQD_AFFINITY_ON_ACTIVATE)) {
		// Activation programs it.
		cpumask_copy(desc->irq_common_data.affinity, mask);
		cpumask_copy(desc->irq_common_data.effective_affinity, mask);
		irqd_set(desc, IRQD_AFFINITY_SET);
		return 0;
	}
	if (irqd_has(desc, IRQD_MOVE_PCNTXT) && !irqd_has(desc, IRQD_SETAFFINITY_PENDING)) {
		ret = irq_do_set_affinity(data, mask, force);
		if (ret == -EBUSY && !force) {
			irq_set_pending_move(desc, mask);
			ret = 0;
		}
	} else {
		// Moved at the line's next interrupt.
		irq_set_pending_move(desc, mask);
	}
	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		// Already queued: that run reports the newest mask.
		if (!schedule_work(&desc->affinity_notify->work))
			kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
	}
	irqd_set(desc, IRQD_AFFINITY_SET);
	return ret;
}

// Runs on the system workqueue with a reference taken at queueing: reports
// the mask the line is moving to, or the one it has.
static void irq_affinity_notify(struct work_struct *work)
{
	struct irq_affinity_notify *notify = container_of(work, struct irq_affinity_notify, work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	cpumask_var_t cpumask;
	unsigned long flags;

	if (!desc || !alloc_cpumask_var(&cpumask, GFP_KERNEL))
		goto out;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (irqd_has(desc, IRQD_SETAFFINITY_PENDING))
		cpumask_copy(cpumask, desc->pending_mask);
	else
		cpumask_copy(cpumask, desc->irq_common_data.affinity);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	notify->notify(notify, cpumask);
	free_cpumask_var(cpumask);
out:
	kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irq_affinity_notify *old_notify;
	unsigned long flags;

	if (!desc || (desc->istate & IRQS_NMI))
		return -EINVAL;
	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify);
	}
	raw_spin_lock_irqsave(&desc->lock, flags);
	old_notify = desc->affinity_notify;
	desc->affinity_notify = notify;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (old_notify) {
		// A queued run holds its own reference.
		if (cancel_work_sync(&old_notify->work))
			kref_put(&old_notify->kref, old_notify->release);
		kref_put(&old_notify->kref, old_notify->release);
	}
	return 0;
}

static int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	int ret;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = irq_set_affinity_locked(&desc->irq_data, mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}

int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		__irq_set_affinity(irq, m, false);
	return 0;
}

int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity)
{
	(void)irq;
	(void)affinity;
	return -EOPNOTSUPP;
}

int irq_setup_affinity(struct irq_desc *desc)
{
	const struct cpumask *set = irq_default_affinity ? irq_default_affinity : cpu_possible_mask;
	unsigned long flags;
	int ret;

	if (!__irq_can_set_affinity(desc))
		return 0;

	raw_spin_lock_irqsave(&affinity_mask_lock, flags);
	if (irqd_has(desc, IRQD_AFFINITY_MANAGED | IRQD_AFFINITY_SET)) {
		if (cpumask_intersects(desc->irq_common_data.affinity, cpu_online_mask))
			set = desc->irq_common_data.affinity;
		else
			irqd_clear(desc, IRQD_AFFINITY_SET);
	}
	cpumask_and(&affinity_mask, cpu_online_mask, set);
	if (cpumask_empty(&affinity_mask))
		cpumask_copy(&affinity_mask, cpu_online_mask);
	// Node-local restriction comes with the node topology; one node
	// holds every CPU until then.
	ret = irq_do_set_affinity(&desc->irq_data, &affinity_mask, false);
	raw_spin_unlock_irqrestore(&affinity_mask_lock, flags);
	return ret;
}

// ---- controller state and the rest ----

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err;

	if (!desc)
		return -EINVAL;
	err = __irq_get_irqchip_state(&desc->irq_data, which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	struct irq_data *data;
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	for (data = &desc->irq_data; data; data = data->parent_data) {
		if (WARN_ON_ONCE(!data->chip)) {
			err = -ENODEV;
			break;
		}
		if (data->chip->irq_set_irqchip_state) {
			err = data->chip->irq_set_irqchip_state(data, which, val);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	struct irq_data *data;
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	for (data = &desc->irq_data; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_set_vcpu_affinity) {
			ret = data->chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock((unsigned int)irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

bool irq_has_action(unsigned int irq)
{
	bool res;

	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	res = desc && desc->action;
	rcu_read_unlock();
	return res;
}

bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	bool res;

	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	res = desc && (desc->status_use_accessors & bitmask);
	rcu_read_unlock();
	return res;
}

} // extern "C"
