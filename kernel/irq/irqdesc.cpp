// The descriptor store: a radix tree of descriptors keyed by number and
// the bitmap of taken numbers, both changed only under sparse_irq_lock.
// irq_to_desc searches the tree under RCU without the lock; a freed
// descriptor's memory goes after a grace period.
#define pr_fmt(fmt) "irq: " fmt

#include "internals.h"

#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/radix-tree.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/topology.h>

// Per-CPU interrupt total, read by /proc/stat.
DEFINE_PER_CPU(unsigned long, irqs_sum);

int nr_irqs = NR_IRQS;

static DEFINE_MUTEX(sparse_irq_lock);
static unsigned long allocated_irqs[BITS_TO_LONGS(IRQ_BITMAP_BITS)]; // guarded by sparse_irq_lock
static RADIX_TREE(irq_desc_tree, GFP_KERNEL);			       // written under sparse_irq_lock

// Affinity of descriptors allocated without one; "irqaffinity=" sets it.
cpumask_var_t irq_default_affinity;

extern "C" {

static int __init irq_affinity_setup(char *str)
{
	if (!irq_default_affinity && !zalloc_cpumask_var(&irq_default_affinity, GFP_NOWAIT))
		return 1;
	cpulist_parse(str, irq_default_affinity);
	// The boot CPU always takes interrupts until others are brought up.
	cpumask_set_cpu(smp_processor_id(), irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return (struct irq_desc *)radix_tree_lookup(&irq_desc_tree, irq);
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	return (unsigned int)find_next_bit(allocated_irqs, (unsigned long)nr_irqs, offset);
}

void irq_lock_sparse(void)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void)
{
	mutex_unlock(&sparse_irq_lock);
}

static void free_masks(struct irq_desc *desc)
{
	free_cpumask_var(desc->pending_mask);
	free_cpumask_var(desc->irq_common_data.effective_affinity);
	free_cpumask_var(desc->irq_common_data.affinity);
}

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node, const struct cpumask *affinity,
			      struct module *owner)
{
	unsigned int cpu;

	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status_use_accessors &= ~_IRQF_MODIFY_MASK;
	irqd_set(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	if (!affinity)
		affinity = irq_default_affinity;
	if (affinity)
		cpumask_copy(desc->irq_common_data.affinity, affinity);
	else
		cpumask_setall(desc->irq_common_data.affinity);
	cpumask_clear(desc->pending_mask);
	desc->irq_common_data.node = (unsigned int)node;
}

static struct irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags, const struct cpumask *affinity,
				   struct module *owner)
{
	struct irq_desc *desc = (struct irq_desc *)__kmalloc_node(sizeof(*desc), GFP_KERNEL | __GFP_ZERO, node);

	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs)
		goto free_desc;
	if (!zalloc_cpumask_var_node(&desc->irq_common_data.affinity, GFP_KERNEL, node))
		goto free_kstat;
	if (!zalloc_cpumask_var_node(&desc->irq_common_data.effective_affinity, GFP_KERNEL, node))
		goto free_affinity;
	if (!zalloc_cpumask_var_node(&desc->pending_mask, GFP_KERNEL, node))
		goto free_effective;

	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	desc_set_defaults(irq, desc, node, affinity, owner);
	irqd_set(desc, flags);
	kref_init(&desc->kobj.kref);
	return desc;

free_effective:
	free_cpumask_var(desc->irq_common_data.effective_affinity);
free_affinity:
	free_cpumask_var(desc->irq_common_data.affinity);
free_kstat:
	free_percpu(desc->kstat_irqs);
free_desc:
	kfree(desc);
	return nullptr;
}

// The last reference of the descriptor is gone.
static void irq_kobj_release(struct irq_desc *desc)
{
	// The per-CPU-devid enable mask dies with the descriptor too.
	kfree(desc->percpu_enabled);
	free_masks(desc);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

static void delayed_free_desc(struct callback_head *rhp)
{
	struct irq_desc *desc = container_of(rhp, struct irq_desc, rcu);

	// The sysfs kobject holds the only other reference; it is dropped
	// here with it until /sys/kernel/irq exists.
	irq_kobj_release(desc);
}

static void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	unregister_irq_proc(irq, desc);
	radix_tree_delete(&irq_desc_tree, irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node, const struct irq_affinity_desc *affinity,
		       struct module *owner)
{
	unsigned int i;

	if (affinity) {
		for (i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}

	for (i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;

		if (affinity) {
			if (affinity->is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			flags |= IRQD_AFFINITY_SET;
			mask = &affinity->mask;
			node = cpu_to_node((int)cpumask_first(mask));
			affinity++;
		}
		struct irq_desc *desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc)
			goto err;
		radix_tree_insert(&irq_desc_tree, start + i, desc);
	}
	bitmap_set(allocated_irqs, start, cnt);
	return (int)start;

err:
	while (i--)
		free_desc(start + i);
	return -ENOMEM;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	unsigned int start;
	int ret;

	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_lock(&sparse_irq_lock);
	start = (unsigned int)bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	ret = -EEXIST;
	if (irq >= 0 && start != (unsigned int)irq)
		goto unlock;
	if ((unsigned long)start + cnt > (unsigned long)nr_irqs) {
		ret = -ENOMEM;
		if ((unsigned long)start + cnt > IRQ_BITMAP_BITS)
			goto unlock;
		nr_irqs = (int)(start + cnt);
	}
	ret = alloc_descs(start, cnt, node, affinity, owner);
unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	unsigned int i;

	if (from >= (unsigned int)nr_irqs || (unsigned long)from + cnt > (unsigned long)nr_irqs)
		return;
	mutex_lock(&sparse_irq_lock);
	for (i = 0; i < cnt; i++)
		free_desc(from + i);
	bitmap_clear(allocated_irqs, from, cnt);
	mutex_unlock(&sparse_irq_lock);
}

int __init early_irq_init(void)
{
	int i, initcnt, node = 0;

	if (!irq_default_affinity)
		zalloc_cpumask_var(&irq_default_affinity, GFP_NOWAIT);
	if (irq_default_affinity && cpumask_empty(irq_default_affinity))
		cpumask_setall(irq_default_affinity);

	initcnt = arch_probe_nr_irqs();
	printk(KERN_INFO "NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (i = 0; i < initcnt; i++) {
		struct irq_desc *desc = alloc_desc((unsigned int)i, node, 0, nullptr, nullptr);

		if (!desc)
			break;
		set_bit((unsigned int)i, allocated_irqs);
		radix_tree_insert(&irq_desc_tree, (unsigned long)i, desc);
	}
	return arch_early_irq_init();
}

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool devid = irq_settings_has(desc, IRQ_PER_CPU_DEVID);

		if ((check & IRQ_GET_DESC_CHECK_PERCPU) == IRQ_GET_DESC_CHECK_PERCPU ? !devid : devid)
			return nullptr;
	}
	if (bus && desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus && desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_has(desc, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	desc->handle_irq(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = handle_irq_desc(irq_to_desc(irq));
	local_irq_restore(flags);
	return ret;
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	(*this_cpu_ptr(desc->kstat_irqs))++;
	desc->tot_count++;
	(*this_cpu_ptr(&irqs_sum))++;
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	unsigned int sum = 0, cpu;
	struct irq_desc *desc;

	rcu_read_lock();
	desc = irq_to_desc(irq);
	if (desc && desc->kstat_irqs) {
		if (!irq_settings_has(desc, IRQ_PER_CPU_DEVID | IRQ_PER_CPU) && !(desc->istate & IRQS_NMI)) {
			sum = desc->tot_count;
		} else {
			for_each_possible_cpu(cpu)
				sum += *per_cpu_ptr(desc->kstat_irqs, cpu);
		}
	}
	rcu_read_unlock();
	return sum;
}

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

} // extern "C"
