// Generic chips for memory-mapped controllers whose registers hold one bit
// per interrupt, with a cached mask register, and the glue that creates
// them for the hardware numbers of a domain. Every register access and
// cache change holds the chip's lock; gc_list changes hold gc_lock.
#include "internals.h"

#include <arch/io.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/io.h>
#include <orvek/irqdomain.h>
#include <orvek/slab.h>

static LIST_HEAD(gc_list); // guarded by gc_lock
static DEFINE_RAW_SPINLOCK(gc_lock);

static inline struct irq_chip_generic *gc_of(struct irq_data *d)
{
	return (struct irq_chip_generic *)d->chip_data;
}

static inline struct irq_chip_type *ct_of(struct irq_data *d)
{
	return container_of(d->chip, struct irq_chip_type, chip);
}

static inline void irq_reg_writel(struct irq_chip_generic *gc, u32 val, unsigned long reg_offset)
{
	void __iomem *addr = (char __iomem *)gc->reg_base + reg_offset;

	if (gc->reg_writel)
		gc->reg_writel(val, addr);
	else
		writel(val, addr);
}

static inline u32 irq_reg_readl(struct irq_chip_generic *gc, unsigned long reg_offset)
{
	void __iomem *addr = (char __iomem *)gc->reg_base + reg_offset;

	return gc->reg_readl ? gc->reg_readl(addr) : readl(addr);
}

// The three shapes of a one-register update, each under the chip's lock:
// a plain write, an enable/disable write that the mask cache follows, and
// a mask cache change written back to the mask register.
static void irq_gc_write_reg(struct irq_data *d, u32 val, unsigned long irq_chip_regs::*reg)
{
	struct irq_chip_generic *gc = gc_of(d);
	struct irq_chip_type *ct = ct_of(d);
	unsigned long flags;

	raw_spin_lock_irqsave(&gc->lock, flags);
	irq_reg_writel(gc, val, ct->regs.*reg);
	raw_spin_unlock_irqrestore(&gc->lock, flags);
}

static void irq_gc_write_enable_reg(struct irq_data *d, unsigned long irq_chip_regs::*reg, bool enable)
{
	struct irq_chip_generic *gc = gc_of(d);
	struct irq_chip_type *ct = ct_of(d);
	unsigned long flags;

	raw_spin_lock_irqsave(&gc->lock, flags);
	irq_reg_writel(gc, d->mask, ct->regs.*reg);
	if (enable)
		*ct->mask_cache |= d->mask;
	else
		*ct->mask_cache &= ~d->mask;
	raw_spin_unlock_irqrestore(&gc->lock, flags);
}

static void irq_gc_write_mask_reg(struct irq_data *d, bool set)
{
	struct irq_chip_generic *gc = gc_of(d);
	struct irq_chip_type *ct = ct_of(d);
	unsigned long flags;

	raw_spin_lock_irqsave(&gc->lock, flags);
	if (set)
		*ct->mask_cache |= d->mask;
	else
		*ct->mask_cache &= ~d->mask;
	irq_reg_writel(gc, *ct->mask_cache, ct->regs.mask);
	raw_spin_unlock_irqrestore(&gc->lock, flags);
}

extern "C" {

u32 irq_readl_be(void __iomem *addr)
{
	return __builtin_bswap32(readl(addr));
}

void irq_writel_be(u32 val, void __iomem *addr)
{
	writel(__builtin_bswap32(val), addr);
}

void irq_gc_noop(struct irq_data *d)
{
	(void)d;
}

void irq_gc_mask_disable_reg(struct irq_data *d)
{
	irq_gc_write_enable_reg(d, &irq_chip_regs::disable, false);
}

void irq_gc_mask_set_bit(struct irq_data *d)
{
	irq_gc_write_mask_reg(d, true);
}

void irq_gc_mask_clr_bit(struct irq_data *d)
{
	irq_gc_write_mask_reg(d, false);
}

void irq_gc_unmask_enable_reg(struct irq_data *d)
{
	irq_gc_write_enable_reg(d, &irq_chip_regs::enable, true);
}

void irq_gc_ack_set_bit(struct irq_data *d)
{
	irq_gc_write_reg(d, d->mask, &irq_chip_regs::ack);
}

void irq_gc_ack_clr_bit(struct irq_data *d)
{
	irq_gc_write_reg(d, ~d->mask, &irq_chip_regs::ack);
}

void irq_gc_mask_disable_and_ack_set(struct irq_data *d)
{
	struct irq_chip_generic *gc = gc_of(d);
	struct irq_chip_type *ct = ct_of(d);
	unsigned long flags;

	raw_spin_lock_irqsave(&gc->lock, flags);
	irq_reg_writel(gc, d->mask, ct->regs.disable);
	*ct->mask_cache &= ~d->mask;
	irq_reg_writel(gc, d->mask, ct->regs.ack);
	raw_spin_unlock_irqrestore(&gc->lock, flags);
}

void irq_gc_eoi(struct irq_data *d)
{
	irq_gc_write_reg(d, d->mask, &irq_chip_regs::eoi);
}

int irq_gc_set_wake(struct irq_data *d, unsigned int on)
{
	struct irq_chip_generic *gc = gc_of(d);
	unsigned long flags;

	if (!(d->mask & gc->wake_enabled))
		return -EINVAL;
	raw_spin_lock_irqsave(&gc->lock, flags);
	if (on)
		gc->wake_active |= d->mask;
	else
		gc->wake_active &= ~d->mask;
	raw_spin_unlock_irqrestore(&gc->lock, flags);
	return 0;
}

void irq_init_generic_chip(struct irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
			   void __iomem *reg_base, irq_flow_handler_t handler)
{
	raw_spin_lock_init(&gc->lock);
	gc->num_ct = (unsigned int)num_ct;
	gc->irq_base = irq_base;
	gc->reg_base = reg_base;
	gc->chip_types->chip.name = name;
	gc->chip_types->handler = handler;
}

struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base,
						void __iomem *reg_base, irq_flow_handler_t handler)
{
	size_t sz = sizeof(struct irq_chip_generic) + (size_t)num_ct * sizeof(struct irq_chip_type);
	struct irq_chip_generic *gc = (struct irq_chip_generic *)kzalloc(sz, GFP_KERNEL);

	if (gc)
		irq_init_generic_chip(gc, name, num_ct, irq_base, reg_base, handler);
	return gc;
}

static void irq_gc_init_mask_cache(struct irq_chip_generic *gc, enum irq_gc_flags flags)
{
	struct irq_chip_type *ct = gc->chip_types;
	u32 *mskptr = &gc->mask_cache, mskreg = (u32)ct->regs.mask;

	for (unsigned int i = 0; i < gc->num_ct; i++) {
		if (flags & IRQ_GC_MASK_CACHE_PER_TYPE) {
			mskptr = &ct[i].mask_cache_priv;
			mskreg = (u32)ct[i].regs.mask;
		}
		ct[i].mask_cache = mskptr;
		if (flags & IRQ_GC_INIT_MASK_CACHE)
			*mskptr = irq_reg_readl(gc, mskreg);
	}
}

static u32 irq_gc_line_mask(struct irq_chip_generic *gc, unsigned int irq, unsigned int idx)
{
	struct irq_chip_type *ct = gc->chip_types;
	struct irq_data *d = irq_get_irq_data(irq);

	if (ct->chip.irq_calc_mask) {
		ct->chip.irq_calc_mask(d);
		return d->mask;
	}
	return 1U << (idx % 32);
}

void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags, unsigned int clr,
			    unsigned int set)
{
	struct irq_chip_type *ct = gc->chip_types;
	struct irq_chip *chip = &ct->chip;
	unsigned long lflags;

	raw_spin_lock_irqsave(&gc_lock, lflags);
	list_add_tail(&gc->list, &gc_list);
	raw_spin_unlock_irqrestore(&gc_lock, lflags);

	irq_gc_init_mask_cache(gc, flags);
	gc->irq_cnt = 0;
	for (unsigned int i = gc->irq_base; msk; msk >>= 1, i++) {
		if (!(msk & 0x01))
			continue;
		if (!(flags & IRQ_GC_NO_MASK)) {
			struct irq_data *d = irq_get_irq_data(i);

			if (d)
				d->mask = irq_gc_line_mask(gc, i, i - gc->irq_base);
		}
		irq_set_chip_and_handler_name(i, chip, ct->handler, nullptr);
		irq_set_chip_data(i, gc);
		irq_modify_status(i, clr, set);
		gc->irq_cnt = i - gc->irq_base + 1;
	}
}

int irq_setup_alt_chip(struct irq_data *d, unsigned int type)
{
	struct irq_chip_generic *gc = gc_of(d);
	struct irq_chip_type *ct = gc->chip_types;

	for (unsigned int i = 0; i < gc->num_ct; i++, ct++) {
		if (ct->type & type) {
			struct irq_desc *desc = irq_to_desc(d->irq);

			d->chip = &ct->chip;
			desc->handle_irq = ct->handler;
			return 0;
		}
	}
	return -EINVAL;
}

void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&gc_lock, flags);
	list_del(&gc->list);
	raw_spin_unlock_irqrestore(&gc_lock, flags);

	for (unsigned int i = 0; msk; msk >>= 1, i++) {
		unsigned int virq;

		if (!(msk & 0x01))
			continue;
		if (gc->domain) {
			virq = irq_find_mapping(gc->domain, gc->irq_base + i);
			if (!virq)
				continue;
		} else {
			virq = gc->irq_base + i;
		}
		irq_set_handler_data(virq, nullptr);
		__irq_set_handler(virq, nullptr, 0, nullptr);
		irq_set_chip(virq, nullptr);
		irq_set_chip_data(virq, nullptr);
		irq_modify_status(virq, clr, set);
	}
}

// ---- domain glue ----

int __irq_alloc_domain_generic_chips(struct irq_domain *d, int irqs_per_chip, int num_ct, const char *name,
				     irq_flow_handler_t handler, unsigned int clr, unsigned int set,
				     enum irq_gc_flags gcflags)
{
	struct irq_domain_chip_generic *dgc;
	size_t gc_sz, sz;
	char *tmp;
	int numchips;

	if (d->gc)
		return -EBUSY;
	numchips = (int)((d->revmap_size + (unsigned int)irqs_per_chip - 1) / (unsigned int)irqs_per_chip);
	if (!numchips)
		return -EINVAL;

	gc_sz = sizeof(struct irq_chip_generic) + (size_t)num_ct * sizeof(struct irq_chip_type);
	sz = sizeof(*dgc) + (size_t)numchips * sizeof(struct irq_chip_generic *) + (size_t)numchips * gc_sz;
	tmp = (char *)kzalloc(sz, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	dgc = (struct irq_domain_chip_generic *)tmp;
	dgc->irqs_per_chip = (unsigned int)irqs_per_chip;
	dgc->num_chips = (unsigned int)numchips;
	dgc->irq_flags_to_set = set;
	dgc->irq_flags_to_clear = clr;
	dgc->gc_flags = gcflags;
	d->gc = dgc;

	tmp += sizeof(*dgc) + (size_t)numchips * sizeof(struct irq_chip_generic *);
	for (int i = 0; i < numchips; i++) {
		struct irq_chip_generic *gc = (struct irq_chip_generic *)tmp;
		unsigned long flags;

		dgc->gc[i] = gc;
		irq_init_generic_chip(gc, name, num_ct, (unsigned int)(i * irqs_per_chip), nullptr, handler);
		gc->domain = d;
		if (gcflags & IRQ_GC_BE_IO) {
			gc->reg_readl = irq_readl_be;
			gc->reg_writel = irq_writel_be;
		}
		raw_spin_lock_irqsave(&gc_lock, flags);
		list_add_tail(&gc->list, &gc_list);
		raw_spin_unlock_irqrestore(&gc_lock, flags);
		tmp += gc_sz;
	}
	return 0;
}

static struct irq_chip_generic *__irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq)
{
	struct irq_domain_chip_generic *dgc = d->gc;
	unsigned int idx;

	if (!dgc)
		return (struct irq_chip_generic *)ERR_PTR(-ENODEV);
	idx = hw_irq / dgc->irqs_per_chip;
	if (idx >= dgc->num_chips)
		return (struct irq_chip_generic *)ERR_PTR(-EINVAL);
	return dgc->gc[idx];
}

struct irq_chip_generic *irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq)
{
	struct irq_chip_generic *gc = __irq_get_domain_generic_chip(d, hw_irq);

	return !IS_ERR(gc) ? gc : nullptr;
}

int irq_map_generic_chip(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw_irq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	struct irq_domain_chip_generic *dgc = d->gc;
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	unsigned long flags;
	unsigned int idx;

	// A chip index equal to num_chips is as far out of the chip array
	// as any larger one: both are refused by the same lookup.
	gc = __irq_get_domain_generic_chip(d, (unsigned int)hw_irq);
	if (IS_ERR(gc))
		return (int)PTR_ERR(gc);

	idx = (unsigned int)(hw_irq % dgc->irqs_per_chip);
	if (test_bit(idx, &gc->unused))
		return -ENOTSUPP;
	if (test_bit(idx, &gc->installed))
		return -EBUSY;

	ct = gc->chip_types;
	// The first mapping of a chip sets up its mask caches.
	if (!gc->installed) {
		raw_spin_lock_irqsave(&gc->lock, flags);
		irq_gc_init_mask_cache(gc, dgc->gc_flags);
		raw_spin_unlock_irqrestore(&gc->lock, flags);
	}
	set_bit(idx, &gc->installed);

	if (!(dgc->gc_flags & IRQ_GC_NO_MASK)) {
		if (ct->chip.irq_calc_mask)
			ct->chip.irq_calc_mask(data);
		else
			data->mask = 1U << idx;
	}
	irq_domain_set_info(d, virq, hw_irq, &ct->chip, gc, ct->handler, nullptr, nullptr);
	irq_modify_status(virq, dgc->irq_flags_to_clear, dgc->irq_flags_to_set);
	return 0;
}

void irq_unmap_generic_chip(struct irq_domain *d, unsigned int virq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	struct irq_chip_generic *gc;
	unsigned int hw_irq;

	if (!data)
		return;
	hw_irq = (unsigned int)data->hwirq;
	gc = irq_get_domain_generic_chip(d, hw_irq);
	if (!gc)
		return;
	clear_bit(hw_irq % d->gc->irqs_per_chip, &gc->installed);
	irq_domain_set_info(d, virq, hw_irq, &no_irq_chip, nullptr, nullptr, nullptr, nullptr);
}

// ---- system-core hooks: one CPU, interrupts off ----

static struct irq_data *irq_gc_get_irq_data(struct irq_chip_generic *gc)
{
	unsigned int virq;

	if (!gc->domain)
		return irq_get_irq_data(gc->irq_base);
	if (!gc->installed)
		return nullptr;
	virq = irq_find_mapping(gc->domain, gc->irq_base + (unsigned int)__builtin_ctzl(gc->installed));
	return virq ? irq_get_irq_data(virq) : nullptr;
}

// Chip-wide power callbacks run once per generic chip, on the one
// interrupt irq_gc_get_irq_data picks; without one they are skipped.
static void irq_gc_call_chip_pm(struct irq_chip_generic *gc, void (*op)(struct irq_data *data))
{
	if (op) {
		struct irq_data *data = irq_gc_get_irq_data(gc);

		if (data)
			op(data);
	}
}

int irq_gc_suspend(void)
{
	struct irq_chip_generic *gc;

	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		irq_gc_call_chip_pm(gc, ct->chip.irq_suspend);
		if (gc->suspend)
			gc->suspend(gc);
	}
	return 0;
}

void irq_gc_resume(void)
{
	struct irq_chip_generic *gc;

	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		if (gc->resume)
			gc->resume(gc);
		irq_gc_call_chip_pm(gc, ct->chip.irq_resume);
	}
}

void irq_gc_shutdown(void)
{
	struct irq_chip_generic *gc;

	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		irq_gc_call_chip_pm(gc, ct->chip.irq_pm_shutdown);
	}
}

} // extern "C"
