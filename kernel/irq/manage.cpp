// Requesting and freeing interrupt handlers, and the handler threads.
//
// Lock order: request_mutex, then the chip's bus lock, then the
// descriptor lock (raw, interrupts saved). Threads and primary handlers
// meet through the atomic thread-flag bits, threads_active and
// IRQD_IRQ_INPROGRESS; the one-shot unmask spins until no primary runs.
#define pr_fmt(fmt) "genirq: " fmt

#include "internals.h"

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jump_label.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

extern struct static_key_false force_irqthreads_key;

// "noirqdebug": set by the spurious-detection options.
extern bool noirqdebug;

#define force_irqthreads() static_branch_unlikely(&force_irqthreads_key)

extern "C" {

static int __init setup_forced_irqthreads(char *arg)
{
	(void)arg;
	static_branch_enable(&force_irqthreads_key);
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

static irqreturn_t irq_default_primary_handler(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	(void)dev_id;
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

static irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	(void)dev_id;
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;
	int ret;

	if (!chip || !chip->irq_set_type) {
		pr_debug("No set_type function for IRQ %d (%s)\n", irq_desc_get_irq(desc),
			 chip ? (chip->name ? chip->name : "unknown") : "unknown");
		return 0;
	}
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_has(desc, IRQD_IRQ_MASKED))
			mask_irq(desc);
		if (!irqd_has(desc, IRQD_IRQ_DISABLED))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	ret = chip->irq_set_type(&desc->irq_data, (unsigned int)flags);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clear(desc, IRQD_TRIGGER_MASK);
		irqd_set(desc, (unsigned int)flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		desc->status_use_accessors = (desc->status_use_accessors & ~IRQ_TYPE_SENSE_MASK) | (unsigned int)flags;
		irqd_clear(desc, IRQD_LEVEL);
		desc->status_use_accessors &= ~IRQ_LEVEL;
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			desc->status_use_accessors |= IRQ_LEVEL;
			irqd_set(desc, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("Setting trigger mode %lu for irq %u failed (%pS)\n", flags, irq_desc_get_irq(desc),
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

// ---- handler threads ----

static void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

// Unmasks a one-shot line once the last of its threads finished, but not
// while a primary handler runs on another CPU.
static void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
	raw_spin_lock_irq(&desc->lock);
	if (unlikely(irqd_has(desc, IRQD_IRQ_INPROGRESS))) {
		raw_spin_unlock_irq(&desc->lock);
		if (desc->irq_data.chip->irq_bus_sync_unlock)
			desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
		cpu_relax();
		goto again;
	}
	// Woken again meanwhile: the next run finishes the one-shot.
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_has(desc, IRQD_IRQ_DISABLED) && irqd_has(desc, IRQD_IRQ_MASKED))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

static void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	cpumask_var_t mask;

	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	if (!alloc_cpumask_var(&mask, GFP_KERNEL)) {
		set_bit(IRQTF_AFFINITY, &action->thread_flags);
		return;
	}
	raw_spin_lock_irq(&desc->lock);
	cpumask_copy(mask, desc->irq_common_data.effective_affinity);
	raw_spin_unlock_irq(&desc->lock);
	set_cpus_allowed_ptr(current, mask);
	free_cpumask_var(mask);
}

static irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);

	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

static irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret;

	local_bh_disable();
	local_irq_disable();
	ret = irq_thread_fn(desc, action);
	local_irq_enable();
	local_bh_enable();
	return ret;
}

static void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	raw_spin_unlock_irq(&desc->lock);
}

static bool irq_wait_for_interrupt(struct irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			// Run once more if work came in with the stop request.
			if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
				__set_current_state(TASK_RUNNING);
				return true;
			}
			__set_current_state(TASK_RUNNING);
			return false;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return true;
		}
		schedule();
	}
}

static int irq_thread(void *data)
{
	struct irqaction *action = (struct irqaction *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(struct irq_desc *, struct irqaction *);

	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up(&desc->wait_for_threads);
	sched_set_fifo(current);

	if (force_irqthreads() && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;
	irq_thread_check_affinity(desc, action);

	while (irq_wait_for_interrupt(action)) {
		irqreturn_t ret;

		irq_thread_check_affinity(desc, action);
		ret = handler_fn(desc, action);
		if (ret == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
	}
	return 0;
}

static int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;

	if (!secondary)
		t = kthread_create_on_node(irq_thread, new_action, -1, "irq/%d-%s", irq, new_action->name);
	else
		t = kthread_create_on_node(irq_thread, new_action, -1, "irq/%d-s-%s", irq, new_action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	// Kept so that a thread that died still has a valid task.
	new_action->thread = t;
	get_task_struct(t);
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

static void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

static void stop_action_threads(struct irqaction *action)
{
	if (action->thread) {
		kthread_stop(action->thread);
		put_task_struct(action->thread);
	}
	if (action->secondary && action->secondary->thread) {
		kthread_stop(action->secondary->thread);
		put_task_struct(action->secondary->thread);
	}
}

static int irq_setup_forced_threading(struct irqaction *new_action)
{
	if (!force_irqthreads())
		return 0;
	if (new_action->flags & (IRQA_NO_THREAD | IRQA_PERCPU | IRQA_ONESHOT))
		return 0;
	if (new_action->handler == irq_default_primary_handler)
		return 0;

	new_action->flags |= IRQA_ONESHOT;
	if (new_action->handler && new_action->thread_fn) {
		new_action->secondary = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
		if (!new_action->secondary)
			return -ENOMEM;
		new_action->secondary->handler = irq_forced_secondary_handler;
		new_action->secondary->thread_fn = new_action->thread_fn;
		new_action->secondary->dev_id = new_action->dev_id;
		new_action->secondary->irq = new_action->irq;
		new_action->secondary->name = new_action->name;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

static int irq_request_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

static void irq_release_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

static void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}

static void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

static int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	int ret, nested, shared = 0;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	// Module pinning comes with the module loader; owners are built in.

	new_action->irq = irq;
	if (!(new_action->flags & IRQA_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_has(desc, IRQ_NESTED_THREAD);
	if (nested) {
		if (!new_action->thread_fn)
			return -EINVAL;
		new_action->handler = irq_nested_primary_handler;
	} else if (!irq_settings_has(desc, IRQ_NOTHREAD)) {
		ret = irq_setup_forced_threading(new_action);
		if (ret)
			return ret;
	}

	if (new_action->thread_fn && !nested) {
		ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			return ret;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQA_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("Failed to request resources for %s (irq %d) on irqchip %s\n", new_action->name, irq,
			       desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc->istate & IRQS_NMI) {
			pr_err("Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n", new_action->name, irq,
			       desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}
		if (irqd_has(desc, IRQD_DEFAULT_TRIGGER_SET)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQA_TRIGGER_MASK;
			irqd_clear(desc, IRQD_TRIGGER_MASK);
			irqd_set(desc, oldtype | IRQD_DEFAULT_TRIGGER_SET);
		}
		if (!((old->flags & new_action->flags) & IRQA_SHARED) ||
		    (oldtype != (new_action->flags & IRQA_TRIGGER_MASK)) ||
		    ((old->flags ^ new_action->flags) & IRQA_ONESHOT))
			goto mismatch;
		if ((old->flags & IRQA_PERCPU) != (new_action->flags & IRQA_PERCPU))
			goto mismatch;

		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = 1;
	}

	if (new_action->flags & IRQA_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->thread_mask = 1UL << ffz(thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		pr_err("Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n", new_action->name,
		       irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQA_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQA_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(desc, IRQD_IRQ_INPROGRESS);
		if (new_action->flags & IRQA_PERCPU) {
			irqd_set(desc, IRQD_PER_CPU);
			desc->status_use_accessors |= IRQ_PER_CPU;
			if (new_action->flags & IRQA_NO_DEBUG)
				desc->status_use_accessors |= IRQ_NO_DEBUG;
		}
		if (noirqdebug)
			desc->status_use_accessors |= IRQ_NO_DEBUG;
		if (new_action->flags & IRQA_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (new_action->flags & IRQA_NOBALANCING) {
			desc->status_use_accessors |= IRQ_NO_BALANCING;
			irqd_set(desc, IRQD_NO_BALANCING);
		}
		if (!(new_action->flags & IRQA_NO_AUTOEN) && !irq_settings_has(desc, IRQ_NOAUTOEN)) {
			irq_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(new_action->flags & IRQA_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQA_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQA_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	irq_pm_install_action(desc, new_action);
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		// One disable level was the spurious detector's.
		if (desc->depth && !--desc->depth)
			irq_enable(desc);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wake_up_and_wait_for_irq_thread_ready(desc, new_action);
	wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);

	register_irq_proc(irq, desc);
	new_action->dir = nullptr;
	register_handler_proc(irq, new_action);
	return 0;

mismatch:
	if (!(new_action->flags & IRQA_PROBE_SHARED))
		pr_err("Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, new_action->flags, new_action->name,
		       old->flags, old->name);
	ret = -EBUSY;
out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	stop_action_threads(new_action);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((irqflags & IRQA_SHARED) && !dev_id) ||
	    ((irqflags & IRQA_SHARED) && (irqflags & IRQA_NO_AUTOEN)) ||
	    (!(irqflags & IRQA_SHARED) && (irqflags & IRQA_COND_SUSPEND)) ||
	    ((irqflags & IRQA_NO_SUSPEND) && (irqflags & IRQA_COND_SUSPEND)))
		return -EINVAL;
	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_has(desc, IRQ_NOREQUEST) || WARN_ON(irq_settings_has(desc, IRQ_PER_CPU_DEVID)))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}
	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_has(desc, IRQ_NESTED_THREAD)) {
		ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int canrequest = 0;

	if (!desc)
		return 0;
	if (!irq_settings_has(desc, IRQ_NOREQUEST)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQA_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	if (!desc || WARN_ON(irq_settings_has(desc, IRQ_PER_CPU_DEVID)))
		return;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread_fn)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = irq_desc_get_irq(desc);
	struct irqaction *action, **action_ptr;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);
	if (!desc->action) {
		desc->status_use_accessors &= ~IRQ_DISABLE_UNLAZY;
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	unregister_handler_proc(irq, action);
	__synchronize_hardirq(desc, true);
	stop_action_threads(action);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	return action;
}

const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	const char *devname;

	if (!desc || WARN_ON(irq_settings_has(desc, IRQ_PER_CPU_DEVID)))
		return nullptr;
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;
	action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	devname = action->name;
	kfree(action);
	return devname;
}

// ---- NMI and per-CPU requests ----

#define IRQA_TIMER_SET (IRQA_TIMER | IRQA_NO_SUSPEND | IRQA_NO_THREAD)

static bool preemptible(void)
{
	unsigned long flags;

	local_save_flags(flags);
	return preempt_count() == 0 && !irqs_disabled_flags(flags);
}

static bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;

	// Only a root level can deliver NMIs, and not behind a slow bus.
	if (d->parent_data)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

static int irq_nmi_setup(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	return c->irq_nmi_setup ? c->irq_nmi_setup(&desc->irq_data) : -EINVAL;
}

static void irq_nmi_teardown(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_nmi_teardown)
		c->irq_nmi_teardown(&desc->irq_data);
}

// Descriptor locked.
static const void *__cleanup_nmi(unsigned int irq, struct irq_desc *desc)
{
	const char *devname = nullptr;

	desc->istate &= ~IRQS_NMI;
	if (!WARN_ON(desc->action == nullptr)) {
		irq_pm_remove_action(desc, desc->action);
		devname = desc->action->name;
		unregister_handler_proc(irq, desc->action);
		kfree(desc->action);
		desc->action = nullptr;
	}
	desc->status_use_accessors &= ~IRQ_DISABLE_UNLAZY;
	irq_shutdown_and_deactivate(desc);
	irq_release_resources(desc);
	irq_chip_pm_put(&desc->irq_data);
	return devname;
}

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	unsigned long flags;
	int retval;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (irqflags & (IRQA_SHARED | IRQA_COND_SUSPEND | IRQA_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQA_PERCPU))
		return -EINVAL;
	if (!handler)
		return -EINVAL;
	desc = irq_to_desc(irq);
	if (!desc || (irq_settings_has(desc, IRQ_NOAUTOEN) == false && !(irqflags & IRQA_NO_AUTOEN)) ||
	    irq_settings_has(desc, IRQ_NOREQUEST) || WARN_ON(irq_settings_has(desc, IRQ_PER_CPU_DEVID)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)irqflags | IRQA_NO_THREAD | IRQA_NOBALANCING;
	action->name = name;
	action->dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		goto err_out;
	retval = __setup_irq(irq, desc, action);
	if (retval)
		goto err_irq_setup;

	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	retval = irq_nmi_setup(desc);
	if (retval) {
		__cleanup_nmi(irq, desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return -EINVAL;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;

err_irq_setup:
	irq_chip_pm_put(&desc->irq_data);
err_out:
	kfree(action);
	return retval;
}

const void *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	const void *devname;

	(void)dev_id;
	if (!desc || WARN_ON(!(desc->istate & IRQS_NMI)))
		return nullptr;
	if (WARN_ON(irq_settings_has(desc, IRQ_PER_CPU_DEVID)))
		return nullptr;
	// NMI still enabled: disable it without waiting.
	if (WARN_ON(desc->depth == 0))
		disable_irq_nosync(irq);

	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_nmi_teardown(desc);
	devname = __cleanup_nmi(irq, desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return devname;
}

int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	int retval;

	if (!desc || !irq_settings_has(desc, IRQ_PER_CPU_DEVID))
		return -EINVAL;
	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		return retval;
	retval = __setup_irq(irq, desc, act);
	if (retval)
		irq_chip_pm_put(&desc->irq_data);
	return retval;
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (!dev_id)
		return -EINVAL;
	desc = irq_to_desc(irq);
	if (!desc || irq_settings_has(desc, IRQ_NOREQUEST) || !irq_settings_has(desc, IRQ_PER_CPU_DEVID))
		return -EINVAL;
	if (flags && flags != IRQA_TIMER_SET)
		return -EINVAL;

	action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)flags | IRQA_PERCPU | IRQA_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}
	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
	}
	return retval;
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	unsigned long flags;
	int retval;

	if (!handler)
		return -EINVAL;
	desc = irq_to_desc(irq);
	if (!desc || irq_settings_has(desc, IRQ_NOREQUEST) || !irq_settings_has(desc, IRQ_PER_CPU_DEVID) ||
	    !irq_settings_has(desc, IRQ_NOAUTOEN))
		return -EINVAL;
	if (!irq_supports_nmi(desc) || (desc->istate & IRQS_NMI))
		return -EINVAL;

	action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = IRQA_PERCPU | IRQA_NO_SUSPEND | IRQA_NO_THREAD | IRQA_NOBALANCING;
	action->name = name;
	action->percpu_dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		goto err_out;
	retval = __setup_irq(irq, desc, action);
	if (retval)
		goto err_irq_setup;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;

err_irq_setup:
	irq_chip_pm_put(&desc->irq_data);
err_out:
	kfree(action);
	return retval;
}

int prepare_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc;
	int ret = 0;

	WARN_ON(preemptible());
	desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	if (WARN(!(desc->istate & IRQS_NMI), KERN_ERR "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n",
		 irq)) {
		ret = -EINVAL;
		goto out;
	}
	ret = irq_nmi_setup(desc);
	if (ret)
		pr_err("Failed to setup NMI delivery: irq %u\n", irq);
out:
	irq_put_desc_unlock(desc, flags);
	return ret;
}

void teardown_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc;

	WARN_ON(preemptible());
	desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(desc->istate & IRQS_NMI)))
		irq_nmi_teardown(desc);
	irq_put_desc_unlock(desc, flags);
}

static struct irqaction *__free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	if (!desc)
		return nullptr;

	raw_spin_lock_irqsave(&desc->lock, flags);
	action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		goto bad;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, (int)cpumask_first(desc->percpu_enabled));
		goto bad;
	}
	desc->action = nullptr;
	desc->istate &= ~IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	unregister_handler_proc(irq, action);
	irq_chip_pm_put(&desc->irq_data);
	return action;
bad:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return nullptr;
}

void remove_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && irq_settings_has(desc, IRQ_PER_CPU_DEVID))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

void free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_has(desc, IRQ_PER_CPU_DEVID))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

void free_percpu_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_has(desc, IRQ_PER_CPU_DEVID))
		return;
	if (WARN_ON(!(desc->istate & IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}

} // extern "C"
