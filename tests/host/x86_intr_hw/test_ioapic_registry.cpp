// IO-APIC registration: address and GSI conflicts, dead windows, the
// choice of APIC IDs, and saved interrupt sources.
#include <gtest/gtest.h>

#include "hw_doubles.h"
#include "host_support.h"
#include "kernel_names.h"
#include <arch/io_apic.h>
#include <orvek/bitops.h>
#include <orvek/errno.h>
#include <orvek/string.h>

namespace {

struct ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_DYNAMIC, nullptr, nullptr };

int add(uint32_t addr, uint8_t id, int pins, uint32_t gsi_base, int fw_id = -1)
{
	hw::ioapics[addr] = { id, 0x20, pins, false, false, 0 };
	return mp_register_ioapic(fw_id < 0 ? id : fw_id, addr, gsi_base, &cfg);
}

bool log_has(const char *s)
{
	return host::printk_log().find(s) != std::string::npos;
}

TEST(IoapicRegistry, GsiRangesMayNotOverlap)
{
	hw::run_isolated([] {
		struct Case {
			uint32_t addr;
			int pins;
			uint32_t base;
			int result;
		};
		// Run in order: each case sees the ones before it.
		const Case cases[] = {
			{ 0xfec00000, 24, 0, 0 },		// [0-23]
			{ 0xfec01000, 24, 24, 0 },		// [24-47]: touches, no overlap
			{ 0xfec02000, 24, 100, 0 },		// [100-123]
			{ 0xfec03000, 11, 20, -ENOSPC },	// [20-30] starts inside
			{ 0xfec04000, 21, 80, -ENOSPC },	// [80-100] ends inside
			{ 0xfec05000, 48, 90, -ENOSPC },	// [90-137] contains [100-123]
			{ 0xfec06000, 10, 90, 0 },		// [90-99] just below
		};
		int i = 0;
		for (const Case &c : cases) {
			EXPECT_EQ(add(c.addr, uint8_t(10 + i), c.pins, c.base), c.result) << "case " << i;
			i++;
		}
		EXPECT_TRUE(log_has("GSI range [90-137] for new IOAPIC conflicts with GSI[100-123]"));
		EXPECT_EQ(mp_find_ioapic(95), 3);
		EXPECT_EQ(mp_find_ioapic_pin(3, 95), 5);
		EXPECT_EQ(mp_find_ioapic(130), -1);
		EXPECT_EQ(gsi_top, 124u);
		// Refused registrations leave their slot free for the next one.
		EXPECT_EQ(nr_ioapics, 4);
	});
}

TEST(IoapicRegistry, RefusedWindows)
{
	hw::run_isolated([] {
		EXPECT_EQ(add(0xfec00000, 0, 24, 0), 0);
		EXPECT_TRUE(log_has("IOAPIC[0]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"));
		EXPECT_EQ(add(0xfec00000, 1, 24, 24), -EEXIST);
		EXPECT_TRUE(log_has("address 0xfec00000 conflicts with IOAPIC0"));
		EXPECT_EQ(mp_register_ioapic(2, 0, 48, &cfg), -EINVAL);
		EXPECT_TRUE(log_has("Bogus (zero) I/O APIC address found, skipping!"));

		hw::ioapics[0xfec10000] = { 3, 0x20, 24, true, false, 0 };
		EXPECT_EQ(mp_register_ioapic(3, 0xfec10000, 24, &cfg), -ENODEV);
		EXPECT_TRUE(log_has("I/O APIC 0xfec10000 registers return all ones, skipping!"));
		EXPECT_EQ(mp_ioapic_registered(24), 0);
		EXPECT_EQ(add(0xfec20000, 4, 24, 24), 0);
		EXPECT_EQ(mpc_ioapic_addr(1), 0xfec20000u);
		EXPECT_EQ(mp_ioapic_registered(24), 1);
	});
}

TEST(IoapicRegistry, DuplicateIdsAreReplaced)
{
	hw::run_isolated([] {
		ASSERT_EQ(add(0xfec00000, 0, 24, 0), 0);
		ASSERT_EQ(add(0xfec01000, 1, 24, 24), 0);
		// Firmware ID taken, register ID free: the register's ID is used.
		ASSERT_EQ(add(0xfec02000, 5, 8, 48, 0), 0);
		EXPECT_EQ(mpc_ioapic_id(2), 5);
		EXPECT_EQ(hw::ioapics[0xfec02000].id_writes, 0);
		// Both taken: the lowest free ID is written to the hardware.
		ASSERT_EQ(add(0xfec03000, 1, 8, 56, 0), 0);
		EXPECT_EQ(mpc_ioapic_id(3), 2);
		EXPECT_EQ(hw::ioapics[0xfec03000].id, 2);
		EXPECT_EQ(hw::ioapics[0xfec03000].id_writes, 1);
	});
}

TEST(IoapicRegistry, SavedSourcesAreUnique)
{
	hw::run_isolated([] {
		struct mpc_intsrc a = { 3, 0, 0, 0, 9, 2, 9 };
		struct mpc_intsrc b = a;
		b.irqflag = 0xd;
		mp_save_irq(&a);
		mp_save_irq(&b);
		mp_save_irq(&a);
		EXPECT_EQ(mp_irq_entries, 2);
		EXPECT_EQ(memcmp(&mp_irqs[1], &b, sizeof(b)), 0);
	});
}

} // namespace

namespace {

TEST(IoapicRegistry, OverrideAttributesFollowTheBus)
{
	hw::run_isolated([] {
		ASSERT_EQ(add(0xfec00000, 0, 24, 0), 0);
		__set_bit(0, mp_bus_not_pci);	// bus 0 ISA, bus 1 PCI
		struct Case {
			uint8_t bus, irq, pin;
			uint16_t flags;
			int level, low;
		};
		const Case cases[] = {
			{ 0, 4, 4, 0x0, 0, 0 },		// ISA defaults: edge, high
			{ 1, 0x10, 16, 0x0, 1, 1 },	// PCI defaults: level, low
			{ 0, 5, 5, 0xd, 1, 0 },		// level, high
			{ 0, 6, 6, 0x2, 0, 1 },		// reserved polarity: low
			{ 0, 7, 7, 0x8, 1, 0 },		// reserved trigger: level
		};
		for (const Case &c : cases) {
			struct mpc_intsrc m = { MP_INTSRC, mp_INT, c.flags, c.bus, c.irq, 0, c.pin };
			mp_save_irq(&m);
		}
		for (const Case &c : cases) {
			int level = -1, low = -1;
			EXPECT_EQ(acpi_get_override_irq(c.pin, &level, &low), 0) << int(c.pin);
			EXPECT_EQ(level, c.level) << int(c.pin);
			EXPECT_EQ(low, c.low) << int(c.pin);
		}
		EXPECT_TRUE(log_has("IOAPIC: Invalid polarity: 2, defaulting to low"));
		EXPECT_TRUE(log_has("IOAPIC: Invalid trigger mode 2 defaulting to level"));
		int level = -1, low = -1;
		EXPECT_EQ(acpi_get_override_irq(9, &level, &low), -1);
		EXPECT_EQ(level, 0);
		EXPECT_EQ(low, 0);
		EXPECT_EQ(acpi_get_override_irq(40, &level, &low), -1);
		EXPECT_EQ(find_isa_irq_pin(5, mp_INT), 5);
		EXPECT_EQ(find_isa_irq_pin(0x10, mp_INT), -1);	// on the PCI bus
		EXPECT_EQ(find_isa_irq_apic(5, mp_INT), 0);
		skip_ioapic_setup = 1;
		EXPECT_EQ(acpi_get_override_irq(4, &level, &low), -1);
	});
}

// After the boot-time set-up, a registration is hot-plug: the domain
// and the saved-register array come with it, and a failing domain refuses
// the IO-APIC. Unregistering refuses while a pin's interrupt is in use.
TEST(IoapicRegistry, HotPlugAndRemoval)
{
	hw::run_isolated([] {
		hw::domain_calls.clear();
		EXPECT_EQ(add(0xfec00000, 1, 24, 0), 0);
		EXPECT_TRUE(hw::domain_calls.empty());
		ioapic_initialized = 1;
		EXPECT_EQ(add(0xfec01000, 2, 8, 24), 0);
		EXPECT_EQ(hw::domain_calls, (std::vector<std::string>{ "create 1", "save-alloc 1" }));
		hw::domain_create_result = -ENOMEM;
		EXPECT_EQ(add(0xfec02000, 3, 8, 32), -ENOMEM);
		EXPECT_EQ(mp_find_ioapic(33), -1);
		hw::domain_create_result = 0;

		EXPECT_EQ(mp_unregister_ioapic(99), -ENODEV);
		EXPECT_TRUE(log_has("can't find IOAPIC for GSI 99"));
		hw::busy_irqs = { 100 + 27 };
		hw::domain_calls.clear();
		EXPECT_EQ(mp_unregister_ioapic(24), -EBUSY);
		EXPECT_TRUE(log_has("pin3 on IOAPIC1 is still in use."));
		EXPECT_TRUE(hw::domain_calls.empty());
		EXPECT_EQ(mp_find_ioapic(27), 1);
		hw::busy_irqs.clear();
		EXPECT_EQ(mp_unregister_ioapic(24), 0);
		EXPECT_EQ(mp_find_ioapic(27), -1);
		EXPECT_EQ(hw::domain_calls, (std::vector<std::string>{ "save-free 1" }));
	});
}

} // namespace
