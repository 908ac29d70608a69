// Interrupt domains: creation, the global list, association of hardware
// numbers with interrupt numbers and the reverse map read under RCU.
// Firmware-node naming beyond "unknown-%d" comes with the device model.
#define pr_fmt(fmt) "irq: " fmt

#include "internals.h"

#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/irqdomain.h>
#include <orvek/irqflags.h>
#include <orvek/sprintf.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>

static LIST_HEAD(irq_domain_list);	// newest first; guarded by irq_domain_mutex
static DEFINE_MUTEX(irq_domain_mutex);
static struct irq_domain *irq_default_domain; // guarded by irq_domain_mutex
static int unknown_domains;		       // guarded by irq_domain_mutex

extern "C" {

static struct irq_domain *__irq_domain_create(struct fwnode_handle *fwnode, unsigned int size,
					      irq_hw_number_t hwirq_max, int direct_max,
					      const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain;

	if (WARN_ON(direct_max))
		return nullptr;
	domain = (struct irq_domain *)kzalloc(sizeof(*domain) + sizeof(domain->revmap[0]) * size, GFP_KERNEL);
	if (!domain)
		return nullptr;
	if (fwnode)
		pr_err("Invalid fwnode type for irqdomain\n");
	mutex_lock(&irq_domain_mutex);
	int id = ++unknown_domains;
	mutex_unlock(&irq_domain_mutex);
	char *name = (char *)kmalloc(24, GFP_KERNEL);
	if (!name) {
		kfree(domain);
		return nullptr;
	}
	snprintf(name, 24, "unknown-%d", id);
	domain->name = name;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->fwnode = fwnode;
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	if (ops && ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	return domain;
}

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, irq_hw_number_t hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_create(fwnode, size, hwirq_max, direct_max, ops, host_data);

	if (domain) {
		mutex_lock(&irq_domain_mutex);
		list_add(&domain->link, &irq_domain_list);
		mutex_unlock(&irq_domain_mutex);
		pr_debug("Added domain %s\n", domain->name);
	}
	return domain;
}

void irq_domain_remove(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);
	pr_debug("Removed domain %s\n", domain->name);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

void irq_set_default_host(struct irq_domain *domain)
{
	pr_debug("Default domain set to @0x%p\n", (void *)domain);
	irq_default_domain = domain;
}

struct irq_domain *irq_get_default_host(void)
{
	return irq_default_domain;
}

static void irq_domain_set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
	mutex_unlock(&domain->revmap_mutex);
}

static void irq_domain_clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], (struct irq_data *)nullptr);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
	mutex_unlock(&domain->revmap_mutex);
}

static int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	int ret;

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		ret = domain->ops->map(domain, virq, hwirq);
		if (ret != 0) {
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}
	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_modify_status(virq, IRQ_NOREQUEST, 0);
	return 0;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	int ret;

	mutex_lock(&irq_domain_mutex);
	ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count)
{
	pr_debug("%s(%s, irqbase=%i, hwbase=%i, count=%i)\n", __func__, domain->name, irq_base, (int)hwirq_base,
		 count);
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (irq_hw_number_t)i);
}

// Descriptor 0 is never handed out from a hint.
static int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
				  const struct irq_affinity_desc *affinity)
{
	unsigned int hint;

	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	hint = (unsigned int)(hwirq % (unsigned int)nr_irqs);
	if (hint == 0)
		hint++;
	virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return virq;
}

static unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, irq_hw_number_t hwirq,
						       const struct irq_affinity_desc *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, -1, affinity);

	if (virq <= 0) {
		pr_debug("-> virq allocation failed\n");
		return 0;
	}
	if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
		irq_free_descs((unsigned int)virq, 1);
		return 0;
	}
	return (unsigned int)virq;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, irq_hw_number_t hwirq,
					 const struct irq_affinity_desc *affinity)
{
	unsigned int virq;

	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}
	mutex_lock(&irq_domain_mutex);
	virq = irq_find_mapping(domain, hwirq);
	if (!virq)
		virq = irq_create_mapping_affinity_locked(domain, hwirq, affinity);
	mutex_unlock(&irq_domain_mutex);
	return virq;
}

struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	struct irq_desc *desc = nullptr;
	struct irq_data *data;

	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;
	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = (struct irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	if (data) {
		desc = container_of(data->common, struct irq_desc, irq_common_data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irq_data;

	for (irq_data = irq_get_irq_data(virq); irq_data; irq_data = irq_data->parent_data)
		if (irq_data->domain == domain)
			return irq_data;
	return nullptr;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
			 struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (irq_data) {
		irq_data->hwirq = hwirq;
		irq_data->chip = chip ? chip : &no_irq_chip;
		irq_data->chip_data = chip_data;
	}
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = virq ? irq_get_irq_data(virq) : nullptr;
	struct irq_domain *domain;
	irq_hw_number_t hwirq;

	if (!irq_data)
		return;
	domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;
	// Hierarchical domains free through their allocation path, which
	// comes with the hierarchy.
	if (WARN(irq_domain_get_irq_data(domain, virq) != irq_data, "virq%i doesn't exist; cannot disassociate\n",
		 virq))
		goto free;

	mutex_lock(&irq_domain_mutex);
	irq_modify_status(virq, 0, IRQ_NOREQUEST);
	irq_set_chip_and_handler_name(virq, nullptr, nullptr, nullptr);
	synchronize_irq(virq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, virq);
	smp_mb();
	irq_data->domain = nullptr;
	hwirq = irq_data->hwirq;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	mutex_unlock(&irq_domain_mutex);
free:
	irq_free_descs(virq, 1);
}

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : (unsigned int)IRQ_TYPE_NONE;
	return 0;
}

int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq)
{
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned int hwirq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

} // extern "C"
