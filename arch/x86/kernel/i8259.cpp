// The cascaded 8259A pair of the PC, behind the legacy_pic operation
// table, and the null table for machines without one. i8259A_lock keeps
// every port sequence together and guards cached_irq_mask; it is taken
// with interrupts saved because the interrupt paths mask and acknowledge.
#include <arch/i8259.h>
#include <arch/io.h>
#include <orvek/delay.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/io_apic.h>

DEFINE_RAW_SPINLOCK(i8259A_lock);

unsigned int cached_irq_mask = 0xffff;	// guarded by i8259A_lock
static int i8259A_auto_eoi;		// guarded by i8259A_lock
// The firmware declared a PC-compatible pair; set once at boot.
static bool pcat_compat;

static inline u8 cached_master_mask(void)
{
	return (u8)(cached_irq_mask & 0xff);
}

static inline u8 cached_slave_mask(void)
{
	return (u8)(cached_irq_mask >> 8);
}

static void write_cached_byte(unsigned int irq)
{
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
}

static void mask_8259A_irq(unsigned int irq)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask |= 1u << irq;
	write_cached_byte(irq);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A_irq(unsigned int irq)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask &= ~(1u << irq);
	write_cached_byte(irq);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

// Masks both controllers without touching the cache, so restore_mask
// brings the previous state back.
static void mask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void disable_8259A_irq(struct irq_data *data)
{
	mask_8259A_irq((unsigned int)data->irq);
}

static void enable_8259A_irq(struct irq_data *data)
{
	unmask_8259A_irq((unsigned int)data->irq);
}

// Interrupts already reported as spurious; each is reported once.
static unsigned int spurious_irq_mask; // guarded by i8259A_lock

static bool i8259A_irq_real(unsigned int irq)
{
	unsigned int irqmask = 1u << irq;
	int value;

	if (irq < 8) {
		outb(0x0b, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0a, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0b, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0a, PIC_SLAVE_CMD);
	return value;
}

// Inputs 7 and 15 fire even while masked: an interrupt that is masked
// and not in service is spurious and only counted.
static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = (unsigned int)data->irq;
	unsigned int irqmask = 1u << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (cached_irq_mask & irqmask) {
		if (!i8259A_irq_real(irq)) {
			if (!(spurious_irq_mask & irqmask)) {
				printk(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
				spurious_irq_mask |= irqmask;
			}
			atomic_inc(&irq_err_count);
		}
	} else {
		cached_irq_mask |= irqmask;
	}
	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
		outb((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(cached_master_mask(), PIC_MASTER_IMR);
		outb((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

static void outb_pause(u8 value, u16 port)
{
	outb(value, port);
	udelay(2);
}

static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	i8259A_auto_eoi = auto_eoi;
	outb(0xff, PIC_MASTER_IMR);

	outb_pause(0x11, PIC_MASTER_CMD);
	outb_pause(0x30, PIC_MASTER_IMR);
	outb_pause(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	outb_pause(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);

	outb_pause(0x11, PIC_SLAVE_CMD);
	outb_pause(0x38, PIC_SLAVE_IMR);
	outb_pause(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	outb_pause(0x01, PIC_SLAVE_IMR);

	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;
	udelay(100);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static int probe_8259A(void)
{
	if (pcat_compat)
		return default_legacy_pic.nr_legacy_irqs;

	unsigned long flags;
	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_SLAVE_IMR);
	outb(0xfb, PIC_MASTER_IMR);
	u8 back = inb(PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);

	if (back != 0xfb) {
		pr_info("Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	return nr_legacy_irqs();
}

static int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1u << irq;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (irq < 8)
		ret = inb(PIC_MASTER_CMD) & mask;
	else
		ret = inb(PIC_SLAVE_CMD) & (mask >> 8);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	return ret;
}

static void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	irq_set_chip_and_handler_name(irq, &i8259A_chip, handle_level_irq, nullptr);
	irq_modify_status(irq, 0, IRQ_LEVEL);
	enable_irq(irq);
	lapic_assign_legacy_vector(irq, true);
}

static void legacy_pic_noop(void)
{
}

static void legacy_pic_uint_noop(unsigned int)
{
}

static void legacy_pic_int_noop(int)
{
}

static int legacy_pic_irq_pending_noop(unsigned int)
{
	return 0;
}

static int legacy_pic_probe(void)
{
	return 0;
}

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = nullptr,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;

void legacy_pic_pcat_compat(void)
{
	pcat_compat = true;
}
