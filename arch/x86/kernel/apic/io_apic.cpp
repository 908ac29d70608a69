// IO-APIC register windows: each registered IO-APIC's 1 KiB window sits in
// its own fixed mapping slot. ioapic_lock keeps every index/data pair
// together; it is taken with interrupts saved because interrupt paths
// program pins too.
#include <arch/apic.h>
#include <arch/fixmap.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/pgtable.h>
#include <arch/x86_init.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/spinlock.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/errno.h>
#include <orvek/irq.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/msi.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <arch/hw_irq.h>
#include <arch/i8259.h>
#include <arch/processor.h>
#include <arch/tsc.h>
#include <arch/msr.h>
#include <orvek/syscore_ops.h>

static DEFINE_RAW_SPINLOCK(ioapic_lock);
// Serialises pin allocation; taken before ioapic_lock.
static DEFINE_MUTEX(ioapic_mutex);

// "noapic": no IO-APIC set-up; interrupts stay with the 8259.
int skip_ioapic_setup;

int noioapicquirk;
int noioapicreroute;
unsigned long io_apic_irqs;
atomic_t irq_mis_count;

void disable_ioapic_support(void)
{
	noioapicquirk = 1;
	noioapicreroute = -1;
	skip_ioapic_setup = 1;
}

static int __init parse_noapic(char *str)
{
	(void)str;
	disable_ioapic_support();
	return 0;
}
early_param("noapic", parse_noapic);

static struct io_apic *io_apic_base(unsigned int idx)
{
	return (struct io_apic *)(fix_to_virt((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx)) +
				  (mpc_ioapic_addr(idx) & ~PAGE_MASK));
}

void ioapic_map_window(int ioapic, u32 address)
{
	set_fixmap_nocache((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + ioapic), address);
}

void ioapic_unmap_window(int ioapic)
{
	clear_fixmap((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + ioapic));
}

unsigned int native_io_apic_read(unsigned int apic, unsigned int reg)
{
	struct io_apic *io = io_apic_base(apic);

	writel(reg, &io->index);
	return readl(&io->data);
}

unsigned int io_apic_read(unsigned int apic, unsigned int reg)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int v = x86_apic_ops.io_apic_read(apic, reg);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return v;
}

void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	struct io_apic *io = io_apic_base(apic);
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	writel(reg, &io->index);
	writel(value, &io->data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

// Without a usable SMP configuration the registered windows may not be
// real; a zeroed page of boot memory stands in so that reads see zeros.
// The window resources arrive with the resource tree.
void __init io_apic_init_mappings(void)
{
	for (int idx = 0; idx < nr_ioapics; idx++) {
		if (!mp_ioapic_nr_pins(idx))
			continue;
		unsigned long ioapic_phys;
		if (smp_found_config) {
			ioapic_phys = mpc_ioapic_addr(idx);
		} else {
			void *page = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!page)
				panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__,
				      PAGE_SIZE, PAGE_SIZE);
			ioapic_phys = __pa(page);
		}
		set_fixmap_nocache((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx), ioapic_phys);
		apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped IOAPIC to %08lx (%08lx)\n",
			    fix_to_virt((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx)), ioapic_phys);
	}
}

// ---- Redirection entries, the interrupt chip and the pin domains ----
//
// Each interrupt routed through an IO-APIC has two levels: the IO-APIC
// level in the descriptor (ioapic_chip, chip data mp_chip_data) and the
// vector level below it (lapic_controller). Entry images and the pin
// lists are changed under ioapic_lock; mapping decisions and use counts
// under ioapic_mutex.

struct irq_pin_list {
	struct list_head list;
	int apic, pin;
};

struct mp_chip_data {
	struct list_head irq_2_pin;	 // irq_pin_list nodes
	union IO_APIC_route_entry entry; // under ioapic_lock
	bool is_level;
	bool active_low;
	bool isa_irq;
	u32 count; // under ioapic_mutex
};

#define for_each_irq_pin(entry, head) list_for_each_entry(entry, &(head), list)

static struct {
	int pin, apic;
} ioapic_i8259 = {-1, -1};
static int no_timer_check;
int disable_timer_pin_1;
// One more than the highest GSI of a LEGACY or STRICT IO-APIC with a
// domain: the lowest dynamically numbered interrupt.
static unsigned int ioapic_dynirq_base;

static int __init notimercheck(char *)
{
	no_timer_check = 1;
	return 1;
}
__setup("no_timer_check", notimercheck);

static int __init disable_timer_pin_setup(char *)
{
	disable_timer_pin_1 = 1;
	return 0;
}
early_param("disable_timer_pin_1", disable_timer_pin_setup);

static union IO_APIC_route_entry __ioapic_read_entry(int apic, int pin)
{
	union IO_APIC_route_entry entry;

	entry.w1 = x86_apic_ops.io_apic_read((unsigned int)apic, 0x10 + 2u * (unsigned int)pin);
	entry.w2 = x86_apic_ops.io_apic_read((unsigned int)apic, 0x11 + 2u * (unsigned int)pin);
	return entry;
}

static union IO_APIC_route_entry ioapic_read_entry(int apic, int pin)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	union IO_APIC_route_entry entry = __ioapic_read_entry(apic, pin);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return entry;
}

static void __io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	struct io_apic *io = io_apic_base(apic);

	writel(reg, &io->index);
	writel(value, &io->data);
}

// The high word first, so the entry is never live with a stale
// destination.
static void __ioapic_write_entry(int apic, int pin, union IO_APIC_route_entry e)
{
	__io_apic_write((unsigned int)apic, 0x11 + 2u * (unsigned int)pin, e.w2);
	__io_apic_write((unsigned int)apic, 0x10 + 2u * (unsigned int)pin, e.w1);
}

static void ioapic_write_entry(int apic, int pin, union IO_APIC_route_entry e)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__ioapic_write_entry(apic, pin, e);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void ioapic_mask_entry(int apic, int pin)
{
	union IO_APIC_route_entry e = {};

	e.masked = true;
	ioapic_write_entry(apic, pin, e);
}

static void io_apic_sync(int apic)
{
	struct io_apic *io = io_apic_base((unsigned int)apic);

	readl(&io->data);
}

static void eoi_ioapic_pin(int apic, int pin, unsigned int vector)
{
	if (mpc_ioapic_ver(apic) >= 0x20) {
		writel(vector, &io_apic_base((unsigned int)apic)->eoi);
		return;
	}
	union IO_APIC_route_entry entry = __ioapic_read_entry(apic, pin), entry1 = entry;

	entry1.masked = true;
	entry1.is_level = false;
	__ioapic_write_entry(apic, pin, entry1);
	__ioapic_write_entry(apic, pin, entry);
}

static void clear_IO_APIC_pin(int apic, int pin)
{
	union IO_APIC_route_entry entry = ioapic_read_entry(apic, pin);

	if (entry.delivery_mode == APIC_DELIVERY_MODE_SMI)
		return;
	if (!entry.masked) {
		entry.masked = true;
		ioapic_write_entry(apic, pin, entry);
		entry = ioapic_read_entry(apic, pin);
	}
	if (entry.irr) {
		unsigned long flags;

		if (!entry.is_level) {
			entry.is_level = true;
			ioapic_write_entry(apic, pin, entry);
		}
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		eoi_ioapic_pin(apic, pin, (unsigned int)entry.vector);
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
	ioapic_mask_entry(apic, pin);
	entry = ioapic_read_entry(apic, pin);
	if (entry.irr)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", mpc_ioapic_id(apic), pin);
}

void clear_IO_APIC(void)
{
	for (int apic = 0; apic < nr_ioapics; apic++)
		for (int pin = 0; pin < mp_ioapic_nr_pins(apic); pin++)
			clear_IO_APIC_pin(apic, pin);
}

void __init enable_IO_APIC(void)
{
	int i8259_apic, i8259_pin;

	if (skip_ioapic_setup)
		nr_ioapics = 0;
	if (!nr_legacy_irqs() || !nr_ioapics)
		return;
	for (int apic = 0; apic < nr_ioapics && ioapic_i8259.pin < 0; apic++) {
		for (int pin = 0; pin < mp_ioapic_nr_pins(apic); pin++) {
			union IO_APIC_route_entry entry = ioapic_read_entry(apic, pin);
			if (!entry.masked && entry.delivery_mode == APIC_DELIVERY_MODE_EXTINT) {
				ioapic_i8259.apic = apic;
				ioapic_i8259.pin = pin;
				break;
			}
		}
	}
	i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	if (ioapic_i8259.pin == -1 && i8259_pin >= 0) {
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259.pin = i8259_pin;
		ioapic_i8259.apic = i8259_apic;
	}
	if (ioapic_i8259.pin != -1 && i8259_pin >= 0 &&
	    (ioapic_i8259.pin != i8259_pin || ioapic_i8259.apic != i8259_apic))
		pr_warn("ExtINT in hardware and MP table differ\n");
	clear_IO_APIC();
}

static struct mp_chip_data *mp_data(struct irq_data *irqd)
{
	return (struct mp_chip_data *)irqd->chip_data;
}

static void io_apic_modify_masked(struct mp_chip_data *data, bool masked)
{
	struct irq_pin_list *entry;

	data->entry.masked = masked;
	for_each_irq_pin(entry, data->irq_2_pin) {
		__io_apic_write((unsigned int)entry->apic, 0x10 + 2u * (unsigned int)entry->pin, data->entry.w1);
		if (masked)
			io_apic_sync(entry->apic);
	}
}

static void mask_ioapic_irq(struct irq_data *irqd)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_modify_masked(mp_data(irqd), true);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void unmask_ioapic_irq(struct irq_data *irqd)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_modify_masked(mp_data(irqd), false);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static unsigned int startup_ioapic_irq(struct irq_data *irqd)
{
	unsigned int irq = irqd->irq, was_pending = 0;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (irq < (unsigned int)nr_legacy_irqs()) {
		legacy_pic->mask(irq);
		if (legacy_pic->irq_pending(irq))
			was_pending = 1;
	}
	io_apic_modify_masked(mp_data(irqd), false);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return was_pending;
}

static void __eoi_ioapic_irq(struct mp_chip_data *data, unsigned int vector)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin)
		eoi_ioapic_pin(entry->apic, entry->pin, vector);
}

static bool io_apic_level_ack_pending(struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	for_each_irq_pin(entry, data->irq_2_pin) {
		u32 reg = x86_apic_ops.io_apic_read((unsigned int)entry->apic, 0x10 + 2u * (unsigned int)entry->pin);
		if (reg & (1u << 14)) {
			raw_spin_unlock_irqrestore(&ioapic_lock, flags);
			return true;
		}
	}
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return false;
}

static void ioapic_ack_level(struct irq_data *irqd)
{
	struct irq_cfg *cfg = irqd_cfg(irqd);
	struct mp_chip_data *data = mp_data(irqd);
	bool masked = false;
	unsigned long flags;
	u32 v;

	irq_complete_move(cfg);
	if (irqd->common->state_use_accessors & IRQD_SETAFFINITY_PENDING) {
		masked = true;
		if (!(irqd->common->state_use_accessors & IRQD_IRQ_MASKED))
			mask_ioapic_irq(irqd);
	}
	unsigned int vector = cfg->vector;
	v = apic_read(APIC_TMR + ((vector & ~0x1fu) >> 1));
	apic_eoi();
	// Delivered as edge: the IO-APIC sees no EOI broadcast and its
	// remote IRR would stay set.
	if (!(v & (1u << (vector & 0x1f)))) {
		atomic_inc(&irq_mis_count);
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		__eoi_ioapic_irq(data, vector);
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
	if (masked) {
		if (!io_apic_level_ack_pending(data))
			irq_move_masked_irq(irqd);
		if (!(irqd->common->state_use_accessors & IRQD_IRQ_MASKED))
			unmask_ioapic_irq(irqd);
	}
}

static void ioapic_setup_entry_from_cfg(struct irq_data *irqd, union IO_APIC_route_entry *e)
{
	struct msi_msg msg;

	__irq_msi_compose_msg(irqd_cfg(irqd), &msg, false);
	e->vector = msg.data & 0xff;
	e->delivery_mode = (msg.data >> 8) & 7;
	e->dest_mode_logical = (msg.address_lo >> 2) & 1;
	e->virt_destid_8_14 = (msg.address_lo >> 5) & 0x7f;
	e->destid_0_7 = (msg.address_lo >> 12) & 0xff;
}

static void ioapic_configure_entry(struct irq_data *irqd)
{
	struct mp_chip_data *data = mp_data(irqd);
	struct irq_pin_list *entry;

	ioapic_setup_entry_from_cfg(irqd, &data->entry);
	for_each_irq_pin(entry, data->irq_2_pin)
		__ioapic_write_entry(entry->apic, entry->pin, data->entry);
}

static int ioapic_set_affinity(struct irq_data *irqd, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irqd->parent_data;
	unsigned long flags;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE)
		ioapic_configure_entry(irqd);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return ret;
}

static int ioapic_irq_get_chip_state(struct irq_data *irqd, enum irqchip_irq_state which, bool *state)
{
	struct mp_chip_data *data = mp_data(irqd);
	struct irq_pin_list *p;

	if (which != IRQCHIP_STATE_ACTIVE)
		return -EINVAL;
	*state = false;
	raw_spin_lock(&ioapic_lock);
	for_each_irq_pin(p, data->irq_2_pin) {
		union IO_APIC_route_entry rentry = __ioapic_read_entry(p->apic, p->pin);
		if (rentry.irr && rentry.is_level) {
			*state = true;
			break;
		}
	}
	raw_spin_unlock(&ioapic_lock);
	return 0;
}

static struct irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.irq_startup = startup_ioapic_irq,
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = mask_ioapic_irq,
	.irq_unmask = unmask_ioapic_irq,
	.irq_eoi = ioapic_ack_level,
	.irq_set_affinity = ioapic_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_get_irqchip_state = ioapic_irq_get_chip_state,
};

// The local APIC's LINT0 as the timer's line when it runs as a virtual
// wire.
static void mask_lapic_irq(struct irq_data *)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) | APIC_LVT_MASKED);
}

static void unmask_lapic_irq(struct irq_data *)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) & ~APIC_LVT_MASKED);
}

static void ack_lapic_irq(struct irq_data *)
{
	apic_eoi();
}

static struct irq_chip lapic_chip = {
	.name = "local-APIC",
	.irq_ack = ack_lapic_irq,
	.irq_mask = mask_lapic_irq,
	.irq_unmask = unmask_lapic_irq,
};

// ---- Pin domains and GSI mapping ----

static bool add_pin_to_irq_node(struct mp_chip_data *data, int node, int apic, int pin)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin)
		if (entry->apic == apic && entry->pin == pin)
			return true;
	entry = (struct irq_pin_list *)kzalloc(sizeof(*entry), GFP_ATOMIC);
	if (!entry) {
		pr_err("Cannot allocate irq_pin_list (%d,%d,%d)\n", node, apic, pin);
		return false;
	}
	entry->apic = apic;
	entry->pin = pin;
	list_add_tail(&entry->list, &data->irq_2_pin);
	return true;
}

static void __remove_pin_from_irq(struct mp_chip_data *data, int apic, int pin)
{
	struct irq_pin_list *tmp, *entry;

	list_for_each_entry_safe(entry, tmp, &data->irq_2_pin, list) {
		if (entry->apic == apic && entry->pin == pin) {
			list_del(&entry->list);
			kfree(entry);
			return;
		}
	}
}

static void __replace_pin_at_irq_node(struct mp_chip_data *data, int node, int oldapic, int oldpin,
				      int newapic, int newpin)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin) {
		if (entry->apic == oldapic && entry->pin == oldpin) {
			entry->apic = newapic;
			entry->pin = newpin;
			return;
		}
	}
	add_pin_to_irq_node(data, node, newapic, newpin);
}

int mp_irqdomain_ioapic_idx(struct irq_domain *domain)
{
	return (int)(long)domain->host_data;
}

void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity)
{
	init_irq_alloc_info(info, nullptr);
	info->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info->ioapic.node = node;
	info->ioapic.is_level = trigger ? 1 : 0;
	info->ioapic.active_low = polarity ? 1 : 0;
	info->ioapic.valid = 1;
}

static void ioapic_copy_alloc_attr(struct irq_alloc_info *dst, struct irq_alloc_info *src, u32 gsi, int ioapic_idx,
				   int pin)
{
	int setup_level = 0, setup_active_low = 0;

	copy_irq_alloc_info(dst, src);
	dst->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	dst->devid = (u32)mpc_ioapic_id(ioapic_idx);
	dst->ioapic.pin = pin;
	dst->ioapic.valid = 1;
	if (src && src->ioapic.valid) {
		dst->ioapic.node = src->ioapic.node;
		dst->ioapic.is_level = src->ioapic.is_level;
		dst->ioapic.active_low = src->ioapic.active_low;
		return;
	}
	dst->ioapic.node = -1;
	if (acpi_get_override_irq(gsi, &setup_level, &setup_active_low) < 0) {
		// PCI interrupts are level-triggered and active low.
		setup_level = 1;
		setup_active_low = 1;
	}
	dst->ioapic.is_level = setup_level ? 1 : 0;
	dst->ioapic.active_low = setup_active_low ? 1 : 0;
}

// The interrupt core allocates one level per domain of a hierarchy once
// it has hierarchies; until then the IO-APIC domain builds the vector
// level below it itself (temporary).
static int ioapic_alloc_parent(struct irq_domain *domain, unsigned int virq, struct irq_alloc_info *info)
{
	struct irq_desc *desc = irq_to_desc(virq);
	struct irq_domain *parent = domain->parent;
	struct irq_data *pd;
	int ret;

	if (!desc || !parent)
		return -EINVAL;
	pd = (struct irq_data *)kzalloc(sizeof(*pd), GFP_KERNEL);
	if (!pd)
		return -ENOMEM;
	pd->irq = virq;
	pd->common = desc->irq_data.common;
	pd->domain = parent;
	desc->irq_data.parent_data = pd;
	ret = parent->ops->alloc(parent, virq, 1, info);
	if (ret) {
		desc->irq_data.parent_data = nullptr;
		kfree(pd);
	}
	return ret;
}

static void ioapic_free_parent(struct irq_domain *domain, unsigned int virq)
{
	struct irq_desc *desc = irq_to_desc(virq);
	struct irq_data *pd = desc ? desc->irq_data.parent_data : nullptr;

	if (!pd)
		return;
	domain->parent->ops->free(domain->parent, virq, 1);
	desc->irq_data.parent_data = nullptr;
	kfree(pd);
}

static int mp_irqdomain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	struct mp_chip_data *data;
	struct irq_data *irq_data;
	int ret, ioapic, pin;
	unsigned long flags;

	if (!info || nr_irqs > 1)
		return -EINVAL;
	irq_data = irq_get_irq_data(virq);
	if (!irq_data)
		return -EINVAL;
	pin = info->ioapic.pin;
	ioapic = mp_irqdomain_ioapic_idx(domain);
	if (irq_find_mapping(domain, (irq_hw_number_t)pin) > 0)
		return -EEXIST;

	data = (struct mp_chip_data *)kzalloc(sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	INIT_LIST_HEAD(&data->irq_2_pin);
	ret = ioapic_alloc_parent(domain, virq, info);
	if (ret < 0) {
		kfree(data);
		return ret;
	}
	if (info->ioapic.valid) {
		data->is_level = info->ioapic.is_level;
		data->active_low = info->ioapic.active_low;
	} else {
		int level = 1, low = 1;
		if (acpi_get_override_irq(mp_ioapic_gsi_routing(ioapic)->gsi_base + (u32)pin, &level, &low) < 0)
			level = low = 1;
		data->is_level = level;
		data->active_low = low;
	}
	if (!add_pin_to_irq_node(data, info->ioapic.node, ioapic, pin)) {
		ioapic_free_parent(domain, virq);
		kfree(data);
		return -ENOMEM;
	}
	data->entry = {};
	data->entry.is_level = data->is_level;
	data->entry.active_low = data->active_low;
	data->entry.masked = data->is_level;

	if (irq_domain_associate(domain, virq, (irq_hw_number_t)pin)) {
		__remove_pin_from_irq(data, ioapic, pin);
		ioapic_free_parent(domain, virq);
		kfree(data);
		return -ENOMEM;
	}
	irq_data->chip = &ioapic_chip;
	irq_data->chip_data = data;
	if (data->is_level) {
		irq_modify_status(virq, 0, IRQ_LEVEL);
		__irq_set_handler(virq, handle_fasteoi_irq, 0, "fasteoi");
	} else {
		irq_modify_status(virq, IRQ_LEVEL, 0);
		__irq_set_handler(virq, handle_edge_irq, 0, "edge");
	}
	local_irq_save(flags);
	if (virq < (unsigned int)nr_legacy_irqs())
		legacy_pic->mask(virq);
	local_irq_restore(flags);
	apic_printk(APIC_VERBOSE,
		    KERN_DEBUG "IOAPIC[%d]: Preconfigured routing entry (%d-%d -> IRQ %d Level:%i ActiveLow:%i)\n",
		    ioapic, mpc_ioapic_id(ioapic), pin, virq, data->is_level, data->active_low);
	return 0;
}

static void mp_irqdomain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct mp_chip_data *data;

	BUG_ON(nr_irqs != 1);
	if (!irq_data || !irq_data->chip_data)
		return;
	data = mp_data(irq_data);
	__remove_pin_from_irq(data, mp_irqdomain_ioapic_idx(domain), (int)irq_data->hwirq);
	WARN_ON(!list_empty(&data->irq_2_pin));
	kfree(data);
	irq_data->chip_data = nullptr;
	ioapic_free_parent(domain, virq);
}

static int mp_irqdomain_activate(struct irq_domain *, struct irq_data *irqd, bool)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	ioapic_configure_entry(irqd);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return 0;
}

static void mp_irqdomain_deactivate(struct irq_domain *domain, struct irq_data *irqd)
{
	ioapic_mask_entry(mp_irqdomain_ioapic_idx(domain), (int)irqd->hwirq);
}

const struct irq_domain_ops mp_ioapic_irqdomain_ops = {
	.alloc = mp_irqdomain_alloc,
	.free = mp_irqdomain_free,
	.activate = mp_irqdomain_activate,
	.deactivate = mp_irqdomain_deactivate,
};

int mp_irqdomain_create(int ioapic)
{
	struct ioapic_domain_cfg *cfg = mp_ioapic_domain_cfg(ioapic);
	struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(ioapic);
	struct irq_fwspec fwspec = {};
	struct irq_domain *parent, *d;

	if (cfg->type == IOAPIC_DOMAIN_INVALID)
		return 0;
	// No firmware nodes here: the parent is asked with the IO-APIC's ID
	// as the fwspec's one parameter.
	fwspec.param_count = 1;
	fwspec.param[0] = (u32)mpc_ioapic_id(ioapic);
	parent = x86_vector_domain;
	if (!parent || !parent->ops->select || !parent->ops->select(parent, &fwspec, DOMAIN_BUS_ANY))
		return -ENODEV;
	d = __irq_domain_add(nullptr, gsi_cfg->gsi_end - gsi_cfg->gsi_base + 1, ~0UL, 0,
			     cfg->ops ? cfg->ops : &mp_ioapic_irqdomain_ops, (void *)(long)ioapic);
	if (!d)
		return -ENOMEM;
	d->name = "IO-APIC";
	d->parent = parent;
	d->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	mp_ioapic_set_irqdomain(ioapic, d);
	if (cfg->type == IOAPIC_DOMAIN_LEGACY || cfg->type == IOAPIC_DOMAIN_STRICT)
		ioapic_dynirq_base = max_t(u32, ioapic_dynirq_base, gsi_cfg->gsi_end + 1);
	return 0;
}

unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	if (ioapic_dynirq_base)
		return ioapic_dynirq_base;
	return gsi_top ? gsi_top : from;
}

// Allocates descriptor `irq` (or any number from the dynamic base when
// -1) and both levels of the interrupt; the caller holds ioapic_mutex.
static int ioapic_domain_alloc_irq(struct irq_domain *domain, int irq, struct irq_alloc_info *info)
{
	int node = info->ioapic.node < 0 ? 0 : info->ioapic.node;
	bool fresh = true;
	int virq, ret;

	if (irq >= 0 && irq < (int)NR_IRQS_LEGACY && irq_to_desc((unsigned int)irq)) {
		virq = irq;
		fresh = false;
	} else if (irq >= 0) {
		virq = __irq_alloc_descs(irq, (unsigned int)irq, 1, node, nullptr, nullptr);
	} else {
		virq = __irq_alloc_descs(-1, arch_dynirq_lower_bound(1), 1, node, nullptr, nullptr);
	}
	if (virq < 0)
		return virq;
	ret = domain->ops->alloc(domain, (unsigned int)virq, 1, info);
	if (ret < 0) {
		if (fresh)
			irq_free_descs((unsigned int)virq, 1);
		return ret;
	}
	return virq;
}

// Frees both levels, then lets the domain core drop the reverse mapping
// and the descriptor.
static void ioapic_domain_free_irq(struct irq_domain *domain, unsigned int virq)
{
	domain->ops->free(domain, virq, 1);
	irq_dispose_mapping(virq);
}

static bool mp_check_pin_attr(int irq, struct irq_alloc_info *info)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_get_irq_data((unsigned int)irq)->chip_data;

	// Only the boot-time set-up holds a legacy interrupt with count 1:
	// its first real user decides trigger and polarity.
	if (irq < (int)nr_legacy_irqs() && data->count == 1) {
		if (info->ioapic.is_level != data->is_level) {
			if (info->ioapic.is_level) {
				irq_modify_status((unsigned int)irq, 0, IRQ_LEVEL);
				__irq_set_handler((unsigned int)irq, handle_fasteoi_irq, 0, "fasteoi");
			} else {
				irq_modify_status((unsigned int)irq, IRQ_LEVEL, 0);
				__irq_set_handler((unsigned int)irq, handle_edge_irq, 0, "edge");
			}
		}
		data->entry.is_level = data->is_level = info->ioapic.is_level;
		data->entry.active_low = data->active_low = info->ioapic.active_low;
	}
	return data->is_level == (bool)info->ioapic.is_level && data->active_low == (bool)info->ioapic.active_low;
}

static int alloc_isa_irq_from_domain(struct irq_domain *domain, int irq, int ioapic, int pin,
				     struct irq_alloc_info *info)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	if (irq_data && irq_data->parent_data) {
		if (!mp_check_pin_attr(irq, info))
			return -EBUSY;
		data = mp_data(irq_data);
		if (!add_pin_to_irq_node(data, info->ioapic.node, ioapic, pin))
			return -ENOMEM;
		return irq;
	}
	info->flags |= X86_IRQ_ALLOC_LEGACY;
	irq = ioapic_domain_alloc_irq(domain, irq, info);
	if (irq >= 0) {
		irq_data = irq_domain_get_irq_data(domain, (unsigned int)irq);
		mp_data(irq_data)->isa_irq = true;
	}
	return irq;
}

static int alloc_irq_from_domain(struct irq_domain *domain, int ioapic, u32 gsi, struct irq_alloc_info *info)
{
	bool legacy = false;
	int irq = -1;

	switch (mp_ioapic_domain_cfg(ioapic)->type) {
	case IOAPIC_DOMAIN_LEGACY:
		if (!ioapic_initialized || gsi >= NR_IRQS_LEGACY)
			irq = (int)gsi;
		legacy = irq >= 0 && irq < (int)NR_IRQS_LEGACY;
		break;
	case IOAPIC_DOMAIN_STRICT:
		irq = (int)gsi;
		break;
	case IOAPIC_DOMAIN_DYNAMIC:
		break;
	default:
		WARN(1, "ioapic: unknown irqdomain type %d\n", mp_ioapic_domain_cfg(ioapic)->type);
		return -1;
	}
	if (legacy)
		info->flags |= X86_IRQ_ALLOC_LEGACY;
	return ioapic_domain_alloc_irq(domain, irq, info);
}

static int mp_map_pin_to_irq(u32 gsi, int idx, int ioapic, int pin, unsigned int flags,
			     struct irq_alloc_info *info)
{
	struct irq_domain *domain = mp_ioapic_irqdomain(ioapic);
	struct irq_alloc_info tmp;
	struct mp_chip_data *data;
	bool legacy = false;
	int irq;

	if (!domain)
		return -ENOSYS;
	if (idx >= 0 && test_bit(mp_irqs[idx].srcbus, mp_bus_not_pci)) {
		irq = mp_irqs[idx].srcbusirq;
		legacy = irq < (int)nr_legacy_irqs();
		if (legacy && irq == PIC_CASCADE_IR)
			return -EINVAL;
	}

	mutex_lock(&ioapic_mutex);
	if (!(flags & IOAPIC_MAP_ALLOC)) {
		if (!legacy) {
			irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin);
			if (irq == 0)
				irq = -ENOENT;
		}
	} else {
		ioapic_copy_alloc_attr(&tmp, info, gsi, ioapic, pin);
		if (legacy) {
			irq = alloc_isa_irq_from_domain(domain, irq, ioapic, pin, &tmp);
		} else if ((irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin)) == 0) {
			irq = alloc_irq_from_domain(domain, ioapic, gsi, &tmp);
		} else if (!mp_check_pin_attr(irq, &tmp)) {
			irq = -EBUSY;
		}
		if (irq >= 0) {
			data = (struct mp_chip_data *)irq_get_irq_data((unsigned int)irq)->chip_data;
			data->count++;
		}
	}
	mutex_unlock(&ioapic_mutex);
	return irq;
}

int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info)
{
	int ioapic, pin, idx;

	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return -ENODEV;
	pin = mp_find_ioapic_pin(ioapic, gsi);
	idx = find_irq_entry(ioapic, pin, mp_INT);
	if ((flags & IOAPIC_MAP_CHECK) && idx < 0)
		return -ENODEV;
	return mp_map_pin_to_irq(gsi, idx, ioapic, pin, flags, info);
}

bool mp_irq_in_use(int irq)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data = irq_data ? (struct mp_chip_data *)irq_data->chip_data : nullptr;

	return irq_data && irq_data->chip == &ioapic_chip && data && data->count;
}

void mp_unmap_irq(int irq)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	if (!irq_data || !irq_data->domain)
		return;
	data = (struct mp_chip_data *)irq_data->chip_data;
	if (!data || data->isa_irq)
		return;
	mutex_lock(&ioapic_mutex);
	if (--data->count == 0)
		ioapic_domain_free_irq(irq_data->domain, (unsigned int)irq);
	mutex_unlock(&ioapic_mutex);
}

static int pin_2_irq(int idx, int ioapic, int pin, unsigned int flags)
{
	u32 gsi = mp_ioapic_gsi_routing(ioapic)->gsi_base + (u32)pin;

	if (mp_irqs[idx].dstirq != pin)
		pr_err("broken BIOS or MPTABLE parser, ayiee!!\n");
	return mp_map_pin_to_irq(gsi, idx, ioapic, pin, flags, nullptr);
}

int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin)
{
	int irq, i, best_ioapic = -1, best_idx = -1;

	apic_printk(APIC_DEBUG, "querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus, slot, pin);
	if (test_bit((unsigned int)bus, mp_bus_not_pci)) {
		apic_printk(APIC_VERBOSE, "PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}
	for (i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;
		int ioapic_idx = -1, found = 0;

		if (bus != lbus || mp_irqs[i].irqtype != mp_INT || slot != ((mp_irqs[i].srcbusirq >> 2) & 0x1f))
			continue;
		for (ioapic_idx = 0; ioapic_idx < nr_ioapics; ioapic_idx++) {
			if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic || mp_irqs[i].dstapic == 0xff) {
				found = 1;
				break;
			}
		}
		if (!found)
			continue;
		irq = pin_2_irq(i, ioapic_idx, mp_irqs[i].dstirq, 0);
		if (irq > 0 && !IO_APIC_IRQ(irq))
			continue;
		if (pin == (mp_irqs[i].srcbusirq & 3)) {
			best_idx = i;
			best_ioapic = ioapic_idx;
			goto out;
		}
		if (best_idx < 0) {
			best_idx = i;
			best_ioapic = ioapic_idx;
		}
	}
	if (best_idx < 0)
		return -1;
out:
	return pin_2_irq(best_idx, best_ioapic, mp_irqs[best_idx].dstirq, IOAPIC_MAP_ALLOC);
}

static void __init setup_IO_APIC_irqs(void)
{
	apic_printk(APIC_VERBOSE, KERN_DEBUG "init IO_APIC IRQs\n");
	for (int ioapic = 0; ioapic < nr_ioapics; ioapic++) {
		for (int pin = 0; pin < mp_ioapic_nr_pins(ioapic); pin++) {
			int idx = find_irq_entry(ioapic, pin, mp_INT);
			if (idx < 0)
				apic_printk(APIC_VERBOSE, KERN_DEBUG " apic %d pin %d not connected\n",
					    mpc_ioapic_id(ioapic), pin);
			else
				pin_2_irq(idx, ioapic, pin, ioapic ? 0 : IOAPIC_MAP_ALLOC);
		}
	}
}

// ---- The timer check ----

// The tick count advances by more than 4 within 40 million TSC cycles
// (or 4 ticks, whichever comes first).
static int __init timer_irq_works(void)
{
	if (no_timer_check)
		return 1;
	unsigned long t1 = READ_ONCE(jiffies);
	u64 start = rdtsc();
	unsigned long spins = 0;
	// A working timer ends the wait after five ticks; the limit only
	// decides how long a dead one takes to be given up: a second.
	u64 limit = tsc_khz ? (u64)tsc_khz * 1000 : 4000000000ULL;

	// The time stamp counter runs on while a virtual processor is not
	// scheduled on its host, and the ticks due meanwhile arrive as one:
	// the wait also needs this processor to have spun for a while, or a
	// busy host makes a working timer look dead (and the boot stop).
	local_irq_enable();
	while ((rdtsc() - start < limit || spins < 40000000UL) && time_before_eq(READ_ONCE(jiffies), t1 + 4)) {
		cpu_relax();
		spins++;
	}
	local_irq_disable();
	return time_after(READ_ONCE(jiffies), t1 + 4);
}

// The delay loop is not calibrated this early; the TSC is.
static void ioapic_delay_ms(unsigned int ms)
{
	u64 start = rdtsc(), cycles = (u64)tsc_khz * ms;

	while (rdtsc() - start < cycles)
		cpu_relax();
}

static u8 cmos_read(u8 reg)
{
	outb(reg, 0x70);
	return inb(0x71);
}

static void cmos_write(u8 val, u8 reg)
{
	outb(reg, 0x70);
	outb(val, 0x71);
}

// Some chipsets deliver ExtINT only after a real interrupt passed the
// pin: a few periodic interrupts of the CMOS clock are sent through it.
static void __init unlock_ExtINT_logic(void)
{
	union IO_APIC_route_entry entry0, entry1 = {};
	int apic, pin, i;
	u8 save_control, save_freq_select;

	pin = find_isa_irq_pin(8, mp_INT);
	apic = find_isa_irq_apic(8, mp_INT);
	if (pin == -1 || apic == -1) {
		WARN_ON_ONCE(1);
		return;
	}
	entry0 = ioapic_read_entry(apic, pin);
	clear_IO_APIC_pin(apic, pin);

	u32 apic_id = hard_smp_processor_id();
	entry1.dest_mode_logical = true;
	entry1.masked = false;
	entry1.destid_0_7 = apic_id & 0xff;
	entry1.virt_destid_8_14 = (apic_id >> 8) & 0x7f;
	entry1.delivery_mode = APIC_DELIVERY_MODE_EXTINT;
	entry1.active_low = entry0.active_low;
	entry1.is_level = false;
	entry1.vector = 0;
	ioapic_write_entry(apic, pin, entry1);

	save_control = cmos_read(0x0b);
	save_freq_select = cmos_read(0x0a);
	cmos_write((u8)((save_freq_select & ~0x0f) | 0x6), 0x0a);
	cmos_write((u8)(save_control | 0x40), 0x0b);
	i = 100;
	while (i-- > 0) {
		ioapic_delay_ms(10);
		if ((cmos_read(0x0c) & 0x40) == 0x40)
			i -= 10;
	}
	cmos_write(save_control, 0x0b);
	cmos_write(save_freq_select, 0x0a);
	clear_IO_APIC_pin(apic, pin);
	ioapic_write_entry(apic, pin, entry0);
}

static void __init lapic_register_intr(int irq)
{
	irq_modify_status((unsigned int)irq, IRQ_LEVEL, 0);
	irq_set_chip_and_handler_name((unsigned int)irq, &lapic_chip, handle_edge_irq, "edge");
}

static void __init replace_pin_at_irq(unsigned int irq, int oldapic, int oldpin, int newapic, int newpin)
{
	struct irq_data *d = irq_get_irq_data(irq);

	if (d && d->chip == &ioapic_chip)
		__replace_pin_at_irq_node(mp_data(d), 0, oldapic, oldpin, newapic, newpin);
}

static void __init reactivate_irq0(void)
{
	struct irq_data *d = irq_get_irq_data(0);

	irq_domain_deactivate_irq(d);
	irq_domain_activate_irq(d, false);
}

// Proves the legacy timer (interrupt 0) reaches this CPU: through its
// IO-APIC pin, through the 8259's pin, as a virtual wire on LINT0, and
// as ExtINT through the 8259.
static void __init check_timer(void)
{
	struct irq_data *irq_data = irq_get_irq_data(0);
	struct irq_cfg *cfg = irq_cfg(0);
	int apic1, pin1, apic2, pin2;
	int no_pin1 = 0;
	unsigned long flags;

	local_irq_save(flags);
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->init(1);

	pin1 = find_isa_irq_pin(0, mp_INT);
	apic1 = find_isa_irq_apic(0, mp_INT);
	pin2 = ioapic_i8259.pin;
	apic2 = ioapic_i8259.apic;
	pr_info("..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", cfg ? cfg->vector : 0, apic1, pin1,
		apic2, pin2);

	if (pin1 == -1) {
		// panic_if_irq_remap: interrupt remapping is never on here.
		pin1 = pin2;
		apic1 = apic2;
		no_pin1 = 1;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}

	if (pin1 != -1) {
		if (no_pin1) {
			struct irq_alloc_info info;

			ioapic_set_alloc_attr(&info, -1, 0, 0);
			mutex_lock(&ioapic_mutex);
			alloc_isa_irq_from_domain(mp_ioapic_irqdomain(apic1), 0, apic1, pin1, &info);
			mutex_unlock(&ioapic_mutex);
			irq_data = irq_get_irq_data(0);
			cfg = irq_cfg(0);
		} else {
			int idx = find_irq_entry(apic1, pin1, mp_INT);
			if (idx != -1 && mp_irq_is_level(idx))
				unmask_ioapic_irq(irq_data);
		}
		reactivate_irq0();
		if (timer_irq_works()) {
			if (disable_timer_pin_1 > 0)
				clear_IO_APIC_pin(0, pin1);
			goto out;
		}
		clear_IO_APIC_pin(apic1, pin1);
		if (!no_pin1)
			pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");
		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", apic2, pin2);
		replace_pin_at_irq(0, apic1, pin1, apic2, pin2);
		reactivate_irq0();
		legacy_pic->unmask(0);
		if (timer_irq_works()) {
			pr_info("....... works.\n");
			goto out;
		}
		legacy_pic->mask(0);
		clear_IO_APIC_pin(apic2, pin2);
		pr_info("....... failed.\n");
	}

	pr_info("...trying to set up timer as Virtual Wire IRQ...\n");
	cfg = irq_cfg(0);
	lapic_register_intr(0);
	apic_write(APIC_LVT0, APIC_DM_FIXED | (cfg ? cfg->vector : ISA_IRQ_VECTOR(0)));
	legacy_pic->unmask(0);
	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | (cfg ? cfg->vector : ISA_IRQ_VECTOR(0)));
	pr_info("..... failed.\n");

	pr_info("...trying to set up timer as ExtINT IRQ...\n");
	legacy_pic->init(0);
	legacy_pic->make_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	legacy_pic->unmask(0);
	unlock_ExtINT_logic();
	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	pr_info("..... failed :(.\n");
	{
		u64 base;
		if (!rdmsrl_safe(MSR_IA32_APICBASE, &base) && (base & (1ULL << 10)))
			pr_info("Perhaps problem with the pre-enabled x2apic mode\n"
				"Try booting with x2apic and interrupt-remapping disabled in the bios.\n");
	}
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the 'noapic' option.");
out:
	local_irq_restore(flags);
}

void __init setup_IO_APIC(void)
{
	if (skip_ioapic_setup || !nr_ioapics)
		return;
	io_apic_irqs = nr_legacy_irqs() ? ~(1UL << PIC_CASCADE_IR) : ~0UL;
	apic_printk(APIC_VERBOSE, "ENABLING IO-APIC IRQs\n");
	for (int ioapic = 0; ioapic < nr_ioapics; ioapic++)
		BUG_ON(mp_irqdomain_create(ioapic));
	x86_init.mpparse.setup_ioapic_ids();
	sync_Arb_IDs();
	setup_IO_APIC_irqs();
	// Legacy interrupts routed through an IO-APIC pin that no entry
	// describes go back to the 8259.
	for (unsigned int irq = 0; irq < (unsigned int)nr_legacy_irqs(); irq++) {
		if (irq == PIC_CASCADE_IR || !IO_APIC_IRQ(irq))
			continue;
		if (!irq_cfg(irq))
			legacy_pic->make_irq(irq);
	}
	// The timer check needs the legacy tick, which the tick devices
	// install as global_clock_event; without one there is nothing to
	// check.
	if (nr_legacy_irqs() && global_clock_event)
		check_timer();
	ioapic_initialized = 1;
}

// ---- Saving, masking and restoring every entry ----

static union IO_APIC_route_entry *saved_registers[MAX_IO_APICS];

void ioapic_alloc_saved_registers(int idx)
{
	if (saved_registers[idx])
		return;
	saved_registers[idx] = (union IO_APIC_route_entry *)kcalloc((size_t)mp_ioapic_nr_pins(idx),
								    sizeof(union IO_APIC_route_entry), GFP_KERNEL);
	if (!saved_registers[idx])
		pr_err("IOAPIC %d: suspend/resume impossible!\n", idx);
}

void ioapic_free_saved_registers(int idx)
{
	kfree(saved_registers[idx]);
	saved_registers[idx] = nullptr;
}

int __init arch_early_ioapic_init(void)
{
	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;
	for (int i = 0; i < nr_ioapics; i++)
		ioapic_alloc_saved_registers(i);
	return 0;
}

int save_ioapic_entries(void)
{
	int err = 0;

	for (int apic = 0; apic < nr_ioapics; apic++) {
		if (!saved_registers[apic]) {
			err = -ENOMEM;
			continue;
		}
		for (int pin = 0; pin < mp_ioapic_nr_pins(apic); pin++)
			saved_registers[apic][pin] = ioapic_read_entry(apic, pin);
	}
	return err;
}

void mask_ioapic_entries(void)
{
	for (int apic = 0; apic < nr_ioapics; apic++) {
		if (!saved_registers[apic])
			continue;
		for (int pin = 0; pin < mp_ioapic_nr_pins(apic); pin++) {
			union IO_APIC_route_entry entry = saved_registers[apic][pin];
			if (!entry.masked) {
				entry.masked = true;
				ioapic_write_entry(apic, pin, entry);
			}
		}
	}
}

int restore_ioapic_entries(void)
{
	for (int apic = 0; apic < nr_ioapics; apic++) {
		if (!saved_registers[apic])
			continue;
		for (int pin = 0; pin < mp_ioapic_nr_pins(apic); pin++)
			ioapic_write_entry(apic, pin, saved_registers[apic][pin]);
	}
	return 0;
}

// ---- Back to the boot interrupt mode (shutdown, kexec, crash) ----

void native_restore_boot_irq_mode(void)
{
	if (ioapic_i8259.pin != -1) {
		union IO_APIC_route_entry entry = {};
		u32 apic_id = read_apic_id();

		entry.masked = false;
		entry.is_level = false;
		entry.active_low = false;
		entry.dest_mode_logical = false;
		entry.delivery_mode = APIC_DELIVERY_MODE_EXTINT;
		entry.destid_0_7 = apic_id & 0xff;
		entry.virt_destid_8_14 = (apic_id >> 8) & 0x7f;
		ioapic_write_entry(ioapic_i8259.apic, ioapic_i8259.pin, entry);
	}
	if (boot_cpu_has_apic() || (smp_found_config && !disable_apic))
		disconnect_bsp_APIC(ioapic_i8259.pin != -1);
}

void restore_boot_irq_mode(void)
{
	if (!nr_legacy_irqs())
		return;
	x86_apic_ops.restore();
}

void ioapic_zap_locks(void)
{
	raw_spin_lock_init(&ioapic_lock);
}

// ---- The IO-APIC dump (apic=verbose or apic=debug) ----

static void io_apic_print_entries(unsigned int apic, unsigned int nr_entries)
{
	printk(KERN_DEBUG "IOAPIC %u:\n", apic);
	for (unsigned int i = 0; i <= nr_entries; i++) {
		union IO_APIC_route_entry entry = ioapic_read_entry((int)apic, (int)i);

		printk(KERN_DEBUG " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d)", i,
		       entry.masked ? "disabled" : "enabled ", entry.is_level ? "level" : "edge ",
		       entry.active_low ? "low " : "high", (unsigned int)entry.vector, (int)entry.irr,
		       (int)entry.delivery_status);
		printk(KERN_CONT ", %s, D(%02X%02X), M(%1d)\n", entry.dest_mode_logical ? "logical " : "physical",
		       (unsigned int)entry.virt_destid_8_14, (unsigned int)entry.destid_0_7,
		       (int)entry.delivery_mode);
	}
}

static void print_IO_APIC(int ioapic_idx)
{
	union IO_APIC_reg_00 reg_00;
	union IO_APIC_reg_01 reg_01;
	union IO_APIC_reg_02 reg_02 = {};
	union IO_APIC_reg_03 reg_03 = {};
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg_00.raw = x86_apic_ops.io_apic_read((unsigned int)ioapic_idx, 0);
	reg_01.raw = x86_apic_ops.io_apic_read((unsigned int)ioapic_idx, 1);
	if (reg_01.bits.version >= 0x10)
		reg_02.raw = x86_apic_ops.io_apic_read((unsigned int)ioapic_idx, 2);
	if (reg_01.bits.version >= 0x20)
		reg_03.raw = x86_apic_ops.io_apic_read((unsigned int)ioapic_idx, 3);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);

	printk(KERN_DEBUG "IO APIC #%d......\n", mpc_ioapic_id(ioapic_idx));
	printk(KERN_DEBUG ".... register #00: %08X\n", reg_00.raw);
	printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", reg_00.bits.ID);
	printk(KERN_DEBUG ".......    : Delivery Type: %X\n", reg_00.bits.delivery_type);
	printk(KERN_DEBUG ".......    : LTS          : %X\n", reg_00.bits.LTS);
	printk(KERN_DEBUG ".... register #01: %08X\n", reg_01.raw);
	printk(KERN_DEBUG ".......     : max redirection entries: %02X\n", reg_01.bits.entries);
	printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", reg_01.bits.PRQ);
	printk(KERN_DEBUG ".......     : IO APIC version: %02X\n", reg_01.bits.version);
	// Chips without the register echo the previous one.
	if (reg_01.bits.version >= 0x10 && reg_02.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #02: %08X\n", reg_02.raw);
		printk(KERN_DEBUG ".......     : arbitration: %02X\n", reg_02.bits.arbitration);
	}
	if (reg_01.bits.version >= 0x20 && reg_03.raw != reg_02.raw && reg_03.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #03: %08X\n", reg_03.raw);
		printk(KERN_DEBUG ".......     : Boot DT    : %X\n", reg_03.bits.boot_DT);
	}
	printk(KERN_DEBUG ".... IRQ redirection table:\n");
	io_apic_print_entries((unsigned int)ioapic_idx, reg_01.bits.entries);
}

void print_IO_APICs(void)
{
	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for (int ioapic_idx = 0; ioapic_idx < nr_ioapics; ioapic_idx++)
		printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n", mpc_ioapic_id(ioapic_idx),
		       mp_ioapic_nr_pins(ioapic_idx));
	printk(KERN_INFO "testing the IO APIC.......................\n");
	for (int ioapic_idx = 0; ioapic_idx < nr_ioapics; ioapic_idx++)
		print_IO_APIC(ioapic_idx);

	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_data *idata = irq_get_irq_data(irq);
		struct irq_pin_list *entry;
		struct mp_chip_data *data;

		if (!idata || idata->chip != &ioapic_chip || !idata->chip_data)
			continue;
		data = mp_data(idata);
		if (list_empty(&data->irq_2_pin))
			continue;
		printk(KERN_DEBUG "IRQ%d ", irq);
		for_each_irq_pin(entry, data->irq_2_pin)
			pr_cont("-> %d:%d", entry->apic, entry->pin);
		pr_cont("\n");
	}
	printk(KERN_INFO ".................................... done.\n");
}

// ---- Suspend and resume ----

static void resume_ioapic_id(int ioapic_idx)
{
	union IO_APIC_reg_00 reg_00;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg_00.raw = x86_apic_ops.io_apic_read((unsigned int)ioapic_idx, 0);
	if (reg_00.bits.ID != (u32)mpc_ioapic_id(ioapic_idx)) {
		reg_00.bits.ID = (u32)mpc_ioapic_id(ioapic_idx);
		__io_apic_write((unsigned int)ioapic_idx, 0, reg_00.raw);
	}
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void ioapic_resume(void)
{
	for (int ioapic_idx = nr_ioapics - 1; ioapic_idx >= 0; ioapic_idx--)
		resume_ioapic_id(ioapic_idx);
	restore_ioapic_entries();
}

static int ioapic_suspend(void)
{
	return save_ioapic_entries();
}

static struct syscore_ops ioapic_syscore_ops = {
	.suspend = ioapic_suspend,
	.resume = ioapic_resume,
};

static int __init ioapic_init_ops(void)
{
	register_syscore_ops(&ioapic_syscore_ops);
	return 0;
}
device_initcall(ioapic_init_ops);
