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

int __init arch_early_ioapic_init(void)
{
	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;
	return 0;
}

// ---- Redirection entries, the interrupt chip and the pin domains ----
//
// Each interrupt routed through an IO-APIC has two levels: the IO-APIC
// level in the descriptor (ioapic_chip, chip data mp_chip_data) and the
// vector level below it (lapic_controller). Entry images are written
// under ioapic_lock.

struct mp_chip_data {
	int ioapic;
	int pin;
	bool isa_irq;
	bool is_level;
	bool active_low;
	union IO_APIC_route_entry entry; // under ioapic_lock
};

static struct irq_domain *ioapic_domains[MAX_IO_APICS];
static struct {
	int pin, apic;
} ioapic_i8259 = {-1, -1};
static int no_timer_check;

static int __init notimercheck(char *)
{
	no_timer_check = 1;
	return 1;
}
__setup("no_timer_check", notimercheck);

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
	int i8259_apic = -1, i8259_pin = -1;

	if (skip_ioapic_setup)
		nr_ioapics = 0;
	if (!nr_legacy_irqs() || !nr_ioapics)
		return;
	for (int apic = 0; apic < nr_ioapics && i8259_pin < 0; apic++) {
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
	data->entry.masked = masked;
	__io_apic_write((unsigned int)data->ioapic, 0x10 + 2u * (unsigned int)data->pin, data->entry.w1);
	if (masked)
		io_apic_sync(data->ioapic);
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

static void ioapic_ack_level(struct irq_data *irqd)
{
	struct irq_cfg *cfg = irqd_cfg(irqd);
	struct mp_chip_data *data = mp_data(irqd);
	unsigned long flags;
	u32 v;

	irq_complete_move(cfg);
	unsigned int vector = cfg->vector;
	v = apic_read(APIC_TMR + ((vector & ~0x1fu) >> 1));
	apic_eoi();
	// Delivered as edge: the IO-APIC sees no EOI broadcast and its
	// remote IRR would stay set.
	if (!(v & (1u << (vector & 0x1f)))) {
		atomic_inc(&irq_mis_count);
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		eoi_ioapic_pin(data->ioapic, data->pin, vector);
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
}

static void ioapic_configure_entry(struct irq_data *irqd)
{
	struct mp_chip_data *data = mp_data(irqd);
	struct irq_cfg *cfg = irqd_cfg(irqd);
	struct msi_msg msg;

	__irq_msi_compose_msg(cfg, &msg, false);
	data->entry.vector = msg.data & 0xff;
	data->entry.delivery_mode = (msg.data >> 8) & 7;
	data->entry.dest_mode_logical = (msg.address_lo >> 2) & 1;
	data->entry.virt_destid_8_14 = (msg.address_lo >> 5) & 0x7f;
	data->entry.destid_0_7 = (msg.address_lo >> 12) & 0xff;
	__ioapic_write_entry(data->ioapic, data->pin, data->entry);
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

	if (which != IRQCHIP_STATE_ACTIVE)
		return -EINVAL;
	raw_spin_lock(&ioapic_lock);
	union IO_APIC_route_entry rentry = __ioapic_read_entry(data->ioapic, data->pin);
	*state = rentry.irr && rentry.is_level;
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

static int mp_irqdomain_activate(struct irq_domain *, struct irq_data *irqd, bool)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	ioapic_configure_entry(irqd);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return 0;
}

static void mp_irqdomain_deactivate(struct irq_domain *, struct irq_data *irqd)
{
	struct mp_chip_data *data = mp_data(irqd);

	ioapic_mask_entry(data->ioapic, data->pin);
}

static const struct irq_domain_ops mp_ioapic_irqdomain_ops = {
	.activate = mp_irqdomain_activate,
	.deactivate = mp_irqdomain_deactivate,
};

static int mp_irqdomain_create(int ioapic)
{
	struct irq_domain *d = __irq_domain_add(nullptr, (unsigned int)mp_ioapic_nr_pins(ioapic), ~0UL, 0,
						&mp_ioapic_irqdomain_ops, nullptr);
	if (!d)
		return -ENOMEM;
	d->parent = x86_vector_domain;
	d->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	d->name = "IO-APIC";
	ioapic_domains[ioapic] = d;
	return 0;
}

// Builds both levels of one pin's interrupt: the legacy pins of IO-APIC 0
// keep their ISA numbers, every other GSI gets a fresh descriptor. The
// vector level's data is created here until the interrupt core allocates
// hierarchies itself.
static int mp_alloc_pin_irq(int ioapic, int pin, u32 gsi, bool is_level, bool active_low)
{
	struct irq_domain *domain = ioapic_domains[ioapic];
	bool legacy = ioapic == 0 && gsi < (u32)nr_legacy_irqs();
	struct irq_alloc_info info;
	int irq;

	if (!domain)
		return -ENOSYS;
	irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin);
	if (irq > 0)
		return irq;
	if (legacy) {
		irq = (int)gsi;
	} else {
		irq = __irq_alloc_descs(-1, NR_IRQS_LEGACY, 1, 0, nullptr, nullptr);
		if (irq < 0)
			return irq;
	}
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);
	struct mp_chip_data *data = (struct mp_chip_data *)kzalloc(sizeof(*data), GFP_KERNEL);
	struct irq_data *parent = (struct irq_data *)kzalloc(sizeof(*parent), GFP_KERNEL);
	if (!desc || !data || !parent) {
		kfree(data);
		kfree(parent);
		return -ENOMEM;
	}
	data->ioapic = ioapic;
	data->pin = pin;
	data->isa_irq = legacy;
	data->is_level = is_level;
	data->active_low = active_low;
	data->entry.masked = true;
	data->entry.is_level = is_level;
	data->entry.active_low = active_low;

	parent->irq = (unsigned int)irq;
	parent->common = desc->irq_data.common;
	parent->domain = x86_vector_domain;
	desc->irq_data.parent_data = parent;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	if (legacy)
		info.flags |= X86_IRQ_ALLOC_LEGACY;
	info.ioapic.pin = pin;
	info.ioapic.is_level = is_level;
	info.ioapic.active_low = active_low;
	info.ioapic.valid = 1;
	int ret = x86_vector_domain->ops->alloc(x86_vector_domain, (unsigned int)irq, 1, &info);
	if (ret) {
		desc->irq_data.parent_data = nullptr;
		kfree(parent);
		kfree(data);
		return ret;
	}
	irq_domain_associate(domain, (unsigned int)irq, (irq_hw_number_t)pin);
	irq_set_chip_and_handler_name((unsigned int)irq, &ioapic_chip,
				      is_level ? handle_fasteoi_irq : handle_edge_irq, is_level ? "fasteoi" : "edge");
	irq_set_chip_data((unsigned int)irq, data);
	if (is_level)
		irq_modify_status((unsigned int)irq, 0, IRQ_LEVEL);
	else
		irq_modify_status((unsigned int)irq, IRQ_LEVEL, 0);
	return irq;
}

int mp_map_gsi_to_irq(u32 gsi, unsigned int, struct irq_alloc_info *info)
{
	int ioapic = mp_find_ioapic(gsi);
	int is_level = 0, active_low = 0;

	if (ioapic < 0)
		return -ENODEV;
	int pin = mp_find_ioapic_pin(ioapic, gsi);
	if (info && info->ioapic.valid) {
		is_level = info->ioapic.is_level;
		active_low = info->ioapic.active_low;
	} else if (acpi_get_override_irq(gsi, &is_level, &active_low) < 0) {
		is_level = gsi >= (u32)nr_legacy_irqs();
		active_low = is_level;
	}
	mutex_lock(&ioapic_mutex);
	int irq = mp_alloc_pin_irq(ioapic, pin, gsi, is_level, active_low);
	mutex_unlock(&ioapic_mutex);
	return irq;
}

// ACPI trigger 1 = edge, polarity 1 = active low (the ACPI core's
// encodings).
int acpi_register_gsi(struct device *, u32 gsi, int trigger, int polarity)
{
	struct irq_alloc_info info;

	if (!nr_ioapics || skip_ioapic_setup)
		return gsi < (u32)nr_legacy_irqs() ? (int)gsi : -ENODEV;
	init_irq_alloc_info(&info, nullptr);
	info.ioapic.valid = 1;
	info.ioapic.is_level = trigger != 1;
	info.ioapic.active_low = polarity == 1;
	return mp_map_gsi_to_irq(gsi, 0, &info);
}

static void __init setup_IO_APIC_irqs(void)
{
	apic_printk(APIC_VERBOSE, KERN_DEBUG "init IO_APIC IRQs\n");
	for (int ioapic = 0; ioapic < nr_ioapics; ioapic++) {
		for (int pin = 0; pin < mp_ioapic_nr_pins(ioapic); pin++) {
			int idx = find_irq_entry(ioapic, pin, mp_INT);
			if (idx < 0) {
				apic_printk(APIC_VERBOSE, KERN_DEBUG " apic %d pin %d not connected\n",
					    mpc_ioapic_id(ioapic), pin);
				continue;
			}
			if (ioapic != 0)
				continue;
			u32 gsi = mp_ioapic_gsi_routing(ioapic)->gsi_base + (u32)pin;
			// ISA sources name their legacy interrupt, which an override
			// may move to another pin.
			if (test_bit(mp_irqs[idx].srcbus, mp_bus_not_pci) &&
			    mp_irqs[idx].srcbusirq < (u32)nr_legacy_irqs())
				gsi = mp_irqs[idx].srcbusirq;
			if (gsi >= (u32)nr_legacy_irqs())
				continue;
			mutex_lock(&ioapic_mutex);
			mp_alloc_pin_irq(ioapic, pin, gsi, mp_irq_is_level(idx), mp_irq_active_low(idx));
			mutex_unlock(&ioapic_mutex);
		}
	}
}

// The tick count advances by more than 4 within about 40 ms of TSC time
// (or 4 ticks, whichever comes first).
static int __init timer_irq_works(void)
{
	if (no_timer_check)
		return 1;
	unsigned long t1 = READ_ONCE(jiffies);
	u64 start = rdtsc();

	local_irq_enable();
	while (rdtsc() - start < 40000000ULL && time_before_eq(READ_ONCE(jiffies), t1 + 4))
		cpu_relax();
	local_irq_disable();
	return time_after(READ_ONCE(jiffies), t1 + 4);
}

// Proves the legacy timer (interrupt 0) reaches this CPU: first through
// its IO-APIC pin, then through the pin of the 8259's output.
// Virtual-wire and ExtINT fallbacks through LINT0 follow when the local
// APIC chip for LINT0 exists; until then failing both pins stops the
// boot as below.
static void __init check_timer(void)
{
	struct irq_cfg *cfg = irq_cfg(0);
	int apic1, pin1, apic2, pin2;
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
		pin1 = pin2;
		apic1 = apic2;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}
	if (pin1 != -1) {
		struct irq_data *d = irq_get_irq_data(0);
		if (d && d->chip == &ioapic_chip) {
			unmask_ioapic_irq(d);
			if (timer_irq_works())
				goto out;
		}
		clear_IO_APIC_pin(apic1, pin1);
		pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");
		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", apic2, pin2);
	}
	pr_info("..... failed :(.\n");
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
	// Legacy interrupts with no IO-APIC route stay on the 8259.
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
