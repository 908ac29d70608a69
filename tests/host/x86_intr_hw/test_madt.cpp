// The boot-time MADT and FADT parsing on crafted firmware: processors in
// table order, the IO-APIC, interrupt overrides, the SCI and the identity
// records of the ISA interrupts; malformed tables switch ACPI off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware.h"
#include "hw_doubles.h"
#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/i8259.h>
#include <arch/x86_init.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <orvek/acpi.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/string.h>

extern "C" int acpi_skip_timer_override;
extern "C" u8 acpi_sci_flags;

namespace {

using Bytes = std::vector<uint8_t>;

void le(Bytes &b, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		b.push_back(uint8_t(v >> (8 * i)));
}

Bytes table(const char *sig, const Bytes &body, uint8_t revision)
{
	Bytes b(sig, sig + 4);
	le(b, 36 + body.size(), 4);
	b.push_back(revision);
	b.push_back(0);
	Bytes ids(6 + 8 + 4 + 4 + 4, 'X');
	b.insert(b.end(), ids.begin(), ids.end());
	b.insert(b.end(), body.begin(), body.end());
	uint8_t sum = 0;
	for (uint8_t x : b)
		sum = uint8_t(sum + x);
	b[9] = uint8_t(-sum);
	return b;
}

Bytes rsdp(uint32_t rsdt)
{
	Bytes b;
	for (const char *s = "RSD PTR "; *s; s++)
		b.push_back(uint8_t(*s));
	b.push_back(0);
	Bytes oem(6, 'X');
	b.insert(b.end(), oem.begin(), oem.end());
	b.push_back(0);
	le(b, rsdt, 4);
	uint8_t sum = 0;
	for (uint8_t x : b)
		sum = uint8_t(sum + x);
	b[8] = uint8_t(-sum);
	return b;
}

Bytes lapic(uint8_t acpi_id, uint8_t id, uint32_t flags, uint8_t len = 8)
{
	Bytes b{ 0, len, acpi_id, id };
	le(b, flags, 4);
	b.resize(len, 0);
	return b;
}

Bytes x2apic(uint32_t id, uint32_t flags, uint32_t uid)
{
	Bytes b{ 9, 16, 0, 0 };
	le(b, id, 4);
	le(b, flags, 4);
	le(b, uid, 4);
	return b;
}

Bytes ioapic(uint8_t id, uint32_t addr, uint32_t base)
{
	Bytes b{ 1, 12, id, 0 };
	le(b, addr, 4);
	le(b, base, 4);
	return b;
}

// flags: polarity bits 0-1, trigger bits 2-3
Bytes ovr(uint8_t src, uint32_t gsi, uint16_t flags)
{
	Bytes b{ 2, 10, 0, src };
	le(b, gsi, 4);
	le(b, flags, 2);
	return b;
}

Bytes fadt(uint16_t sci, uint8_t revision, uint8_t minor, uint32_t flags)
{
	Bytes body(244 - 36, 0);
	for (int i = 0; i < 4; i++)
		body[112 - 36 + i] = uint8_t(flags >> (8 * i));
	body[46 - 36] = uint8_t(sci);
	body[76 - 36] = 0x08;	// PM timer block 0x608
	body[77 - 36] = 0x06;
	body[109 - 36] = 3;	// legacy devices, 8042
	body[131 - 36] = minor;
	body[208 - 36] = 1;	// extended PM timer in system I/O, address 0
	return table("FACP", body, revision);
}

constexpr uint64_t kRsdp = 0x9000, kRsdt = 0x10000, kMadt = 0x11000, kFadt = 0x12000;

void boot_with(std::initializer_list<Bytes> entries, uint16_t sci = 9, uint8_t fadt_rev = 3,
	       uint8_t fadt_minor = 0, uint32_t fadt_flags = 0)
{
	fw::reset();
	hw::reset();
	host::printk_clear();
	hw::ioapics[0xfec00000] = { 0, 0x20, 24, false, false, 0 };
	Bytes body;
	le(body, 0xfee00000, 4);
	le(body, 1, 4);
	for (const Bytes &e : entries)
		body.insert(body.end(), e.begin(), e.end());
	fw::put(kMadt, table("APIC", body, 1));
	fw::put(kFadt, fadt(sci, fadt_rev, fadt_minor, fadt_flags));
	Bytes rsdt_body;
	le(rsdt_body, kFadt, 4);
	le(rsdt_body, kMadt, 4);
	fw::put(kRsdt, table("RSDT", rsdt_body, 1));
	fw::put(kRsdp, rsdp(kRsdt));
	fw::root_pointer = kRsdp;

	acpi_boot_table_init();
	early_acpi_boot_init();
	acpi_boot_init();
}

bool log_has(const char *s)
{
	return host::printk_log().find(s) != std::string::npos;
}

// (ISA interrupt, pin, irqflag) of every saved source, in order.
std::vector<std::vector<int>> sources()
{
	std::vector<std::vector<int>> v;
	for (int i = 0; i < mp_irq_entries; i++)
		v.push_back({ mp_irqs[i].srcbusirq, mp_irqs[i].dstirq, mp_irqs[i].irqflag });
	return v;
}

// The identity records every ISA interrupt gets unless listed in `skip`.
std::vector<std::vector<int>> identity(std::initializer_list<int> skip)
{
	std::vector<std::vector<int>> v;
	for (int i = 0; i < 16; i++) {
		bool s = false;
		for (int k : skip)
			s |= k == i;
		if (!s)
			v.push_back({ i, i, 0 });
	}
	return v;
}

std::vector<std::vector<int>> cat(std::vector<std::vector<int>> a, const std::vector<std::vector<int>> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

TEST(MadtBoot, QemuLikeTable)
{
	hw::run_isolated([] {
		boot_with({ lapic(0, 0, 1), lapic(1, 1, 1), ioapic(0, 0xfec00000, 0), ovr(0, 2, 0),
			    ovr(9, 9, 0xd) });
		EXPECT_TRUE(log_has("ACPI: Using ACPI (MADT) for SMP configuration information"));
		EXPECT_TRUE(log_has("ACPI: PM-Timer IO Port: 0x608"));
		EXPECT_EQ(pmtmr_ioport, 0x608u);
		EXPECT_EQ(hw::madt_oem, "XXXXXX/XXXXXXXX");
		EXPECT_EQ(hw::lapic_addresses, std::vector<unsigned long>{ 0xfee00000 });
		EXPECT_EQ(hw::processors, (std::vector<std::pair<int, int>>{ { 0, 0x14 }, { 1, 0x14 } }));
		// IRQ0 on pin 2; the SCI level/high on pin 9; GSI 2 is no ISA
		// interrupt's own any more.
		EXPECT_EQ(sources(), cat({ { 0, 2, 0 }, { 9, 9, 0xd } }, identity({ 0, 2, 9 })));
		EXPECT_EQ(acpi_ioapic, 1);
		EXPECT_EQ(smp_found_config, 1);
	});
}

TEST(MadtBoot, OverrideRules)
{
	struct Case {
		const char *name;
		Bytes override_entry;
		bool skip_timer;
		uint8_t sci_flags;
		std::vector<std::vector<int>> want;
		const char *message;
	};
	const Case cases[] = {
		{ "level IRQ0 becomes edge", ovr(0, 2, 0xd), false, 0,
		  cat({ { 0, 2, 0x5 }, { 9, 9, 0xf } }, identity({ 0, 2, 9 })), nullptr },
		{ "IRQ0 override ignored", ovr(0, 2, 0), true, 0,
		  cat({ { 9, 9, 0xf } }, identity({ 9 })), "ACPI: BIOS IRQ0 override ignored." },
		{ "SCI moved to GSI 20", ovr(9, 20, 0), false, 0,
		  cat({ { 9, 20, 0xf } }, identity({ 9 })), nullptr },
		{ "acpi_sci=low wins", ovr(9, 9, 0xd), false, 3,
		  cat({ { 9, 9, 0xf } }, identity({ 9 })), nullptr },
		{ "GSI 5 taken from ISA 5", ovr(10, 5, 0), false, 0,
		  cat({ { 10, 5, 0 }, { 9, 9, 0xf } }, identity({ 5, 9, 10 })), nullptr },
	};
	for (const Case &c : cases) {
		hw::run_isolated([&c] {
			acpi_skip_timer_override = c.skip_timer;
			acpi_sci_flags = c.sci_flags;
			boot_with({ lapic(0, 0, 1), ioapic(0, 0xfec00000, 0), c.override_entry });
			EXPECT_EQ(sources(), c.want) << c.name;
			if (c.message) {
				EXPECT_TRUE(log_has(c.message)) << c.name;
			}
		});
	}
}

TEST(MadtBoot, ProcessorsInTableOrder)
{
	hw::run_isolated([] {
		boot_with({ x2apic(2, 1, 2), lapic(0, 0, 1), x2apic(0xffffffff, 1, 9), lapic(1, 1, 0),
			    x2apic(0x300, 1, 7), lapic(3, 0xff, 1), lapic(4, 4, 1), ioapic(0, 0xfec00000, 0) },
			  9, 6, 3);
		// Disabled, 0xFF and unaddressable IDs are not registered.
		EXPECT_EQ(hw::processors, (std::vector<std::pair<int, int>>{ { 2, 0x14 }, { 0, 0x14 }, { 4, 0x14 } }));
		EXPECT_EQ(disabled_cpus, 0u);
		EXPECT_TRUE(log_has("ACPI: x2apic entry ignored"));
	});
}

TEST(MadtBoot, DisabledProcessorsBeforeFadt63AreCounted)
{
	hw::run_isolated([] {
		boot_with({ lapic(0, 0, 1), lapic(1, 1, 0), ioapic(0, 0xfec00000, 0) }, 9, 6, 2);
		EXPECT_EQ(hw::processors.size(), 1u);
		EXPECT_EQ(disabled_cpus, 1u);
	});
}

TEST(MadtBoot, HardwareReducedPlatformHasNoPic)
{
	hw::run_isolated([] {
		x86_init.acpi.reduced_hw_early_init = acpi_generic_reduced_hw_init;
		boot_with({ lapic(0, 0, 1), ioapic(0, 0xfec00000, 0) }, 9, 5, 0, 1u << 20);
		EXPECT_EQ(legacy_pic, &null_legacy_pic);
		EXPECT_EQ(x86_init.timers.timer_init, x86_init_noop);
		// No SCI set-up and no ISA identity records without a PIC.
		EXPECT_EQ(mp_irq_entries, 0);
	});
	hw::run_isolated([] {
		boot_with({ lapic(0, 0, 1), ioapic(0, 0xfec00000, 0) });
		EXPECT_EQ(legacy_pic, &default_legacy_pic);
	});
}

TEST(MadtBoot, MalformedOrMissingParts)
{
	hw::run_isolated([] {
		boot_with({ lapic(0, 0, 1), lapic(1, 1, 1, 6), ioapic(0, 0xfec00000, 0) });
		EXPECT_TRUE(log_has("ACPI: Invalid BIOS MADT, disabling ACPI"));
		EXPECT_EQ(acpi_disabled, 1);
		EXPECT_EQ(acpi_noirq, 1);
		EXPECT_TRUE(hw::processors.empty());
		EXPECT_EQ(mp_irq_entries, 0);
	});
	hw::run_isolated([] {
		boot_with({ ioapic(0, 0xfec00000, 0) });
		EXPECT_TRUE(log_has("ACPI: No LAPIC entries present"));
		EXPECT_EQ(acpi_disabled, 0);
		EXPECT_EQ(acpi_ioapic, 0);
	});
	hw::run_isolated([] {
		skip_ioapic_setup = 1;
		boot_with({ lapic(0, 0, 1), ioapic(0, 0xfec00000, 0) });
		EXPECT_TRUE(log_has("ACPI: Skipping IOAPIC probe due to 'noapic' option."));
		EXPECT_TRUE(log_has("ACPI: Using ACPI for processor (LAPIC) configuration information"));
		EXPECT_EQ(hw::processors.size(), 1u);
		EXPECT_EQ(nr_ioapics, 0);
	});
}

// GSI registration follows the interrupt model the MADT chose: PIC mode
// hands the GSI back (marking level ones in the ELCR), IO-APIC mode maps
// through the IO-APIC domains with the ACPI attributes; the ISA lookup
// follows the overrides.
TEST(AcpiRouting, RegistrationByModel)
{
	hw::run_isolated([] {
		fw::reset();
		hw::reset();
		hw::gsi_calls.clear();
		unsigned int irq = 0;
		EXPECT_EQ(acpi_register_gsi(nullptr, 11, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 11);
		EXPECT_EQ(acpi_gsi_to_irq(9, &irq), 0);
		EXPECT_EQ(irq, 9u);
		acpi_unregister_gsi(11);
		EXPECT_EQ(hw::gsi_calls, std::vector<std::string>{ "elcr 11" });

		boot_with({ lapic(0, 0, 1), ioapic(0, 0xfec00000, 0), ovr(0, 2, 0), ovr(9, 9, 0xd) });
		hw::gsi_calls.clear();
		EXPECT_EQ(acpi_register_gsi(nullptr, 20, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 120);
		EXPECT_EQ(acpi_register_gsi(nullptr, 4, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), 104);
		acpi_unregister_gsi(20);
		EXPECT_EQ(acpi_gsi_to_irq(9, &irq), 0);
		EXPECT_EQ(irq, 109u);
		EXPECT_EQ(hw::gsi_calls, (std::vector<std::string>{
			"map 20 flags 1 level 1 low 1", "map 4 flags 1 level 0 low 0", "map 20 flags 0",
			"unmap 120", "map 9 flags 1 level 1 low 0" }));
		u32 gsi = 0;
		EXPECT_EQ(acpi_isa_irq_to_gsi(0, &gsi), 0);
		EXPECT_EQ(gsi, 2u);
		EXPECT_EQ(acpi_isa_irq_to_gsi(2, &gsi), -1);
		EXPECT_EQ(acpi_isa_irq_to_gsi(16, &gsi), -1);
	});
}

TEST(AcpiRouting, GlobalLockProtocol)
{
	struct {
		unsigned int before;
		int acquired;
		unsigned int after;
	} acquire[] = {
		{ 0x0, -1, 0x2 },	// free: owned
		{ 0x2, 0, 0x3 },	// owned: pending set, caller waits
		{ 0x3, 0, 0x3 },
		{ 0xf0, -1, 0xf2 },	// upper bits are kept
	};
	for (auto &c : acquire) {
		unsigned int lock = c.before;
		EXPECT_EQ(__acpi_acquire_global_lock(&lock), c.acquired) << c.before;
		EXPECT_EQ(lock, c.after) << c.before;
	}
	unsigned int lock = 0x3;
	EXPECT_EQ(__acpi_release_global_lock(&lock), 1);
	EXPECT_EQ(lock, 0u);
	lock = 0x2;
	EXPECT_EQ(__acpi_release_global_lock(&lock), 0);
}

// The SCI's bit in the edge/level register: with ACPI routing on, the
// new value starts from 0; edge clears, level sets; a change warns.
TEST(AcpiRouting, SciTriggerInElcr)
{
	hw::run_isolated([] {
		hw::reset();
		host::printk_clear();
		hw::port_values[PIC_ELCR1] = 0x20;
		hw::port_values[PIC_ELCR2] = 0x0c;
		acpi_pic_sci_set_trigger(9, 3);
		EXPECT_EQ(hw::port_writes, (std::vector<std::pair<uint16_t, uint8_t>>{ { PIC_ELCR1, 0x00 },
											 { PIC_ELCR2, 0x02 } }));
		EXPECT_TRUE(log_has("ACPI: setting ELCR to 0200 (from 0c20)"));
		hw::port_writes.clear();
		hw::port_values[PIC_ELCR1] = 0x00;
		hw::port_values[PIC_ELCR2] = 0x02;
		acpi_pic_sci_set_trigger(9, 3);
		EXPECT_TRUE(hw::port_writes.empty());
	});
}

} // namespace
