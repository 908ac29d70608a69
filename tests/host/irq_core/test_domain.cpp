// Domains: names of unnamed domains, mapping once per hardware number,
// the hwirq_max bound, the reverse map beyond its linear part, disposal
// and the default domain.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/irqdesc.h>
#include <orvek/irqdomain.h>

#include "../../../kernel/irq/internals.h"

namespace {

int unmaps;

int map_dummy(struct irq_domain *, unsigned int virq, irq_hw_number_t)
{
	irq_set_chip_and_handler_name(virq, &dummy_irq_chip, handle_simple_irq, "dummy");
	return 0;
}

void unmap_count(struct irq_domain *, unsigned int)
{
	unmaps++;
}

const struct irq_domain_ops ops = {.map = map_dummy, .unmap = unmap_count};

TEST(IrqDomain, NamesMappingAndReverseMap)
{
	struct irq_domain *a = __irq_domain_add(nullptr, 4, 16, 0, &ops, nullptr);
	struct irq_domain *b = __irq_domain_add(nullptr, 4, 16, 0, &ops, nullptr);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	std::string sa = a->name, sb = b->name;
	ASSERT_EQ(sa.rfind("unknown-", 0), 0u);
	ASSERT_EQ(sb.rfind("unknown-", 0), 0u);
	EXPECT_EQ(std::stoi(sb.substr(8)), std::stoi(sa.substr(8)) + 1);
	EXPECT_TRUE(a->flags & IRQ_DOMAIN_NAME_ALLOCATED);
	EXPECT_FALSE(a->flags & IRQ_DOMAIN_FLAG_HIERARCHY);

	unsigned int v2 = irq_create_mapping(a, 2);
	ASSERT_NE(v2, 0u);
	EXPECT_EQ(irq_create_mapping(a, 2), v2);
	EXPECT_EQ(a->mapcount, 1u);
	// Beyond the linear part, below hwirq_max: kept in the tree.
	unsigned int v9 = irq_create_mapping(a, 9);
	ASSERT_NE(v9, 0u);
	EXPECT_EQ(irq_find_mapping(a, 9), v9);
	EXPECT_EQ(irq_find_mapping(a, 2), v2);
	EXPECT_EQ(irq_find_mapping(b, 2), 0u);
	EXPECT_EQ(irq_get_irq_data(v9)->hwirq, 9u);
	// Mapped lines may be requested.
	EXPECT_FALSE(irq_to_desc(v2)->status_use_accessors & IRQ_NOREQUEST);
	// hwirq_max itself is too large.
	host::printk_clear();
	EXPECT_EQ(irq_create_mapping(a, 16), 0u);
	EXPECT_NE(host::printk_log().find("error: hwirq 0x10 is too large for " + std::string(a->name)),
		  std::string::npos);

	EXPECT_EQ(generic_handle_domain_irq(a, 3), -EINVAL); // unmapped

	irq_dispose_mapping(v2);
	irq_dispose_mapping(v9);
	EXPECT_EQ(unmaps, 2);
	EXPECT_EQ(irq_find_mapping(a, 2), 0u);
	EXPECT_EQ(irq_find_mapping(a, 9), 0u);
	EXPECT_EQ(irq_to_desc(v2), nullptr);
	EXPECT_EQ(a->mapcount, 0u);

	// Removing the default domain leaves none.
	irq_set_default_host(a);
	irq_domain_remove(a);
	EXPECT_EQ(irq_get_default_host(), nullptr);
	EXPECT_EQ(irq_create_mapping(nullptr, 1), 0u);
	irq_domain_remove(b);
}

} // namespace
