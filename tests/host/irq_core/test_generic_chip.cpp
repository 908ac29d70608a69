// Generic chips through fake register accessors: mask-cache writes, the
// set-up mask, domain chips and their index limit, double and unused
// mappings.
#include <gtest/gtest.h>

#include <map>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>
#include <orvek/slab.h>

#include "../../../kernel/irq/internals.h"

namespace {

char regs_base[64];
std::map<unsigned long, u32> regs; // offset -> last value written

void fake_writel(u32 val, void __iomem *addr)
{
	regs[(unsigned long)((char *)addr - regs_base)] = val;
}

u32 fake_readl(void __iomem *addr)
{
	return regs[(unsigned long)((char *)addr - regs_base)];
}

constexpr unsigned long MASK_REG = 0x8, ACK_REG = 0xc, DISABLE_REG = 0x4;

TEST(GenericChip, MaskCacheAndSetup)
{
	int base = irq_alloc_descs(-1, 0, 4, 0);
	ASSERT_GE(base, 0);
	struct irq_chip_generic *gc =
		irq_alloc_generic_chip("gc", 1, (unsigned int)base, regs_base, handle_level_irq);
	ASSERT_NE(gc, nullptr);
	gc->reg_writel = fake_writel;
	gc->reg_readl = fake_readl;
	struct irq_chip_type *ct = gc->chip_types;
	ct->regs.mask = MASK_REG;
	ct->regs.ack = ACK_REG;
	ct->regs.disable = DISABLE_REG;
	ct->chip.irq_mask = irq_gc_mask_set_bit;
	ct->chip.irq_unmask = irq_gc_mask_clr_bit;
	ct->chip.irq_ack = irq_gc_ack_clr_bit;
	regs.clear();

	irq_setup_generic_chip(gc, 0x9, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST, IRQ_NOPROBE);
	EXPECT_EQ(gc->irq_cnt, 4u);
	EXPECT_EQ(gc->mask_cache, 0u);
	struct irq_data *d0 = irq_get_irq_data((unsigned int)base), *d1 = irq_get_irq_data((unsigned int)base + 1),
			*d3 = irq_get_irq_data((unsigned int)base + 3);
	EXPECT_EQ(d0->chip, &ct->chip);
	EXPECT_EQ(d3->chip, &ct->chip);
	EXPECT_EQ(d1->chip, &no_irq_chip); // bit 1 not in the mask
	EXPECT_EQ(d3->mask, 0x8u);
	EXPECT_EQ(d0->chip_data, gc);
	EXPECT_TRUE(irq_to_desc((unsigned int)base)->status_use_accessors & IRQ_NOPROBE);

	// Bits 1 and 3 set through the cache: the register holds 0xa.
	d1->mask = 0x2;
	d1->chip = &ct->chip;
	d1->chip_data = gc;
	irq_gc_mask_set_bit(d1);
	irq_gc_mask_set_bit(d3);
	EXPECT_EQ(regs[MASK_REG], 0xau);
	irq_gc_mask_clr_bit(d1);
	EXPECT_EQ(regs[MASK_REG], 0x8u);
	irq_gc_ack_clr_bit(d3);
	EXPECT_EQ(regs[ACK_REG], ~0x8u);
	irq_gc_mask_disable_and_ack_set(d3);
	EXPECT_EQ(regs[DISABLE_REG], 0x8u);
	EXPECT_EQ(regs[ACK_REG], 0x8u);
	EXPECT_EQ(gc->mask_cache, 0u);

	// Wake only for lines allowed to wake.
	EXPECT_EQ(irq_gc_set_wake(d3, 1), -EINVAL);
	gc->wake_enabled = 0x8;
	EXPECT_EQ(irq_gc_set_wake(d3, 1), 0);
	EXPECT_EQ(gc->wake_active, 0x8u);

	irq_remove_generic_chip(gc, 0x9, 0, IRQ_NOREQUEST);
	EXPECT_EQ(d0->chip, &no_irq_chip);
	EXPECT_EQ(irq_to_desc((unsigned int)base)->handle_irq, handle_bad_irq);
	kfree(gc);
	irq_free_descs((unsigned int)base, 4);
}

const struct irq_domain_ops gc_ops = {.map = irq_map_generic_chip, .unmap = irq_unmap_generic_chip};

TEST(GenericChip, DomainChipsAndIndexLimit)
{
	struct irq_domain *d = __irq_domain_add(nullptr, 70, 200, 0, &gc_ops, nullptr);
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(__irq_alloc_domain_generic_chips(d, 32, 1, "dgc", handle_level_irq, 0, 0, IRQ_GC_INIT_MASK_CACHE),
		  0);
	EXPECT_EQ(__irq_alloc_domain_generic_chips(d, 32, 1, "dgc", handle_level_irq, 0, 0, (enum irq_gc_flags)0),
		  -EBUSY);
	EXPECT_EQ(d->gc->num_chips, 3u);
	for (unsigned int i = 0; i < 3; i++) {
		d->gc->gc[i]->reg_base = regs_base;
		d->gc->gc[i]->reg_writel = fake_writel;
		d->gc->gc[i]->reg_readl = fake_readl;
	}
	EXPECT_EQ(irq_get_domain_generic_chip(d, 95), d->gc->gc[2]);
	EXPECT_EQ(irq_get_domain_generic_chip(d, 96), nullptr);

	// Mapping hwirq 96 would use chip index 3 == num_chips: refused,
	// never read past the chip array.
	int v = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(v, 0);
	EXPECT_EQ(irq_domain_associate(d, (unsigned int)v, 96), -EINVAL);
	EXPECT_EQ(irq_get_irq_data((unsigned int)v)->domain, nullptr);
	irq_free_descs((unsigned int)v, 1);

	unsigned int v33 = irq_create_mapping(d, 33);
	ASSERT_NE(v33, 0u);
	struct irq_data *data = irq_get_irq_data(v33);
	EXPECT_EQ(data->chip, &d->gc->gc[1]->chip_types[0].chip);
	EXPECT_EQ(data->chip_data, d->gc->gc[1]);
	EXPECT_EQ(data->mask, 0x2u);
	EXPECT_TRUE(test_bit(1, &d->gc->gc[1]->installed));

	// The same hwirq again, and an unused one.
	v = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(v, 0);
	EXPECT_EQ(irq_domain_associate(d, (unsigned int)v, 33), -EBUSY);
	set_bit(5, &d->gc->gc[1]->unused);
	EXPECT_EQ(irq_domain_associate(d, (unsigned int)v, 37), -ENOTSUPP);
	irq_free_descs((unsigned int)v, 1);

	irq_dispose_mapping(v33);
	EXPECT_FALSE(test_bit(1, &d->gc->gc[1]->installed));
	for (unsigned int i = 0; i < 3; i++)
		irq_remove_generic_chip(d->gc->gc[i], 0, 0, 0);
	kfree(d->gc);
	d->gc = nullptr;
	irq_domain_remove(d);
}

} // namespace
