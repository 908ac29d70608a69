// MP configuration tables on crafted firmware: the floating pointer scan,
// the entry walk (which must not read past a truncated table), buses and
// IO-APICs, and the default configurations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "hw_doubles.h"
#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <orvek/acpi.h>
#include <orvek/string.h>

namespace {

using Bytes = std::vector<uint8_t>;

void le(Bytes &b, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		b.push_back(uint8_t(v >> (8 * i)));
}

Bytes mpf(uint32_t physptr, uint8_t feature1 = 0, uint8_t length = 1, uint8_t spec = 4)
{
	Bytes b{ '_', 'M', 'P', '_' };
	le(b, physptr, 4);
	b.push_back(length);
	b.push_back(spec);
	b.push_back(0);
	b.push_back(feature1);
	le(b, 0, 4);
	uint8_t sum = 0;
	for (uint8_t x : b)
		sum = uint8_t(sum + x);
	b[10] = uint8_t(-sum);
	return b;
}

Bytes cpu(uint8_t id, uint8_t flags)
{
	Bytes b{ MP_PROCESSOR, id, 0x14, flags };
	b.resize(20, 0);
	return b;
}

Bytes bus(uint8_t id, const char *name)
{
	Bytes b{ MP_BUS, id };
	for (int i = 0; i < 6; i++)
		b.push_back(uint8_t(*name ? *name++ : ' '));
	return b;
}

Bytes ioapic(uint8_t id, uint8_t flags, uint32_t addr)
{
	Bytes b{ MP_IOAPIC, id, 0x11, flags };
	le(b, addr, 4);
	return b;
}

Bytes intsrc(uint8_t irq, uint8_t pin)
{
	return Bytes{ MP_INTSRC, mp_INT, 0, 0, 0, irq, 0xff, pin };
}

// A table of the given entries; `cut` bytes are taken off `length`.
Bytes mpc(std::initializer_list<Bytes> entries, int cut = 0)
{
	Bytes body;
	for (const Bytes &e : entries)
		body.insert(body.end(), e.begin(), e.end());
	Bytes b{ 'P', 'C', 'M', 'P' };
	le(b, 44 + body.size() - cut, 2);
	b.push_back(4);
	b.push_back(0);
	for (const char *s = "ORVEKOEMTESTPRODUCT1"; *s; s++)
		b.push_back(uint8_t(*s));
	le(b, 0, 8);
	le(b, 0xfee00000, 4);
	le(b, 0, 4);
	b.insert(b.end(), body.begin(), body.end());
	b.resize(b.size() - cut);
	uint8_t sum = 0;
	for (uint8_t x : b)
		sum = uint8_t(sum + x);
	b[7] = uint8_t(-sum);
	return b;
}

bool log_has(const char *s)
{
	return host::printk_log().find(s) != std::string::npos;
}

void fresh()
{
	fw::reset();
	hw::reset();
	host::printk_clear();
}

std::vector<int> source_irqs()
{
	std::vector<int> v;
	for (int i = 0; i < mp_irq_entries; i++)
		v.push_back(mp_irqs[i].srcbusirq * 100 + mp_irqs[i].dstirq);
	return v;
}

TEST(MpTable, WalkStopsAtEntriesCrossingTheLength)
{
	hw::run_isolated([] {
		fresh();
		// The last processor entry has only 8 of its 20 bytes inside
		// the table; the copy is exactly `length` long so that reading
		// past it is caught.
		Bytes t = mpc({ cpu(0, 3), intsrc(4, 4), cpu(1, 1) }, 12);
		auto copy = std::make_unique<uint8_t[]>(t.size());
		memcpy(copy.get(), t.data(), t.size());
		EXPECT_EQ(smp_read_mpc_entries(reinterpret_cast<struct mpc_table *>(copy.get()), 0), 1);
		EXPECT_EQ(hw::processors, (std::vector<std::pair<int, int>>{ { 0, 0x14 } }));
		EXPECT_EQ(source_irqs(), std::vector<int>{ 404 });
		EXPECT_TRUE(log_has("Your mptable is wrong, contact your HW vendor!"));
		EXPECT_EQ(hw::hex_dumps, 1);
	});
	hw::run_isolated([] {
		fresh();
		Bytes t = mpc({ cpu(0, 3), Bytes{ 9, 0, 0, 0, 0, 0, 0, 0 }, cpu(1, 1) });
		EXPECT_EQ(smp_read_mpc_entries(reinterpret_cast<struct mpc_table *>(t.data()), 0), 1);
		EXPECT_EQ(hw::processors.size(), 1u);
		EXPECT_TRUE(log_has("type 9"));
	});
}

TEST(MpTable, BusesAndIoapics)
{
	hw::run_isolated([] {
		fresh();
		hw::ioapics[0xfec00000] = { 2, 0x11, 24, false, false, 0 };
		hw::ioapics[0xfec10000] = { 3, 0x11, 16, false, false, 0 };
		Bytes t = mpc({ cpu(0, 3), cpu(1, 0), bus(0, "ISA"), bus(1, "PCI"), bus(2, "MCA"),
				ioapic(9, 0, 0xfec20000), ioapic(2, 1, 0xfec00000), ioapic(3, 1, 0xfec10000) });
		EXPECT_EQ(smp_read_mpc_entries(reinterpret_cast<struct mpc_table *>(t.data()), 0), 1);
		EXPECT_EQ(disabled_cpus, 1u);
		EXPECT_TRUE(log_has("Processor #0 (Bootup-CPU)"));
		EXPECT_EQ(boot_cpu_physical_apicid, 0u);
		EXPECT_TRUE(log_has("Unknown bustype MCA    - ignoring"));
		EXPECT_EQ(mp_bus_not_pci[0] & 7, 5ul);
		// The unusable IO-APIC takes no GSIs; the next ones are numbered
		// on from 0.
		EXPECT_EQ(nr_ioapics, 2);
		EXPECT_EQ(mp_ioapic_gsi_routing(1)->gsi_base, 24u);
		EXPECT_EQ(gsi_top, 40u);
	});
}

TEST(MpTable, DefaultConfigurations)
{
	struct Case {
		int type;
		uint8_t elcr1, elcr2;
		std::vector<int> want;	// srcbusirq * 100 + pin
		int level;		// sources flagged level, active high
		const char *message;
	};
	std::vector<int> all;
	for (int i = 0; i < 16; i++)
		if (i != 2)
			all.push_back(i * 100 + (i ? i : 2));
	all.push_back(0);	// ExtINT to pin 0
	std::vector<int> type2;
	for (int v : all)
		if (v / 100 != 13 && v != 2)
			type2.push_back(v);
	const Case cases[] = {
		{ 1, 0, 0, all, 0, nullptr },
		{ 2, 0, 0, type2, 0, nullptr },
		{ 5, 0x20, 0x0e, all, 4, "Using ELCR to identify PCI interrupts" },
		{ 5, 0x02, 0x0e, all, 0, "ELCR contains invalid data... not using ELCR" },
		{ 7, 0, 0, all, 0, "Unknown standard configuration 7" },
	};
	for (const Case &c : cases) {
		hw::run_isolated([&c] {
			fresh();
			hw::ioapics[0xfec00000] = { 2, 0x11, 24, false, false, 0 };
			hw::port_values[0x4d0] = c.elcr1;
			hw::port_values[0x4d1] = c.elcr2;
			fw::put(0xf0100, mpf(0, uint8_t(c.type)));
			default_find_smp_config();
			default_get_smp_config(0);
			EXPECT_TRUE(log_has("Default MP configuration #")) << c.type;
			EXPECT_EQ(source_irqs(), c.want) << c.type;
			int level = 0;
			for (int i = 0; i < mp_irq_entries; i++)
				level += mp_irqs[i].irqflag == 0x0d;
			EXPECT_EQ(level, c.level) << c.type;
			EXPECT_EQ(hw::processors.size(), 2u);
			EXPECT_TRUE(log_has("Processors: 2")) << c.type;
			if (c.message) {
				EXPECT_TRUE(log_has(c.message)) << c.type;
			}
		});
	}
}

TEST(MpTable, FloatingPointerSearch)
{
	hw::run_isolated([] {
		fresh();
		// Refused copies on the way to a good one at the next boundary.
		fw::put(0xf0000, mpf(0x9000, 0, 2));
		fw::put(0xf0010, mpf(0x9000, 0, 1, 2));
		Bytes bad = mpf(0x9000);
		bad[10] ^= 1;
		fw::put(0xf0020, bad);
		fw::put(0xf0030, mpf(0x9000));
		fw::put(0x9000, mpc({ cpu(0, 3), cpu(1, 1), intsrc(0, 2) }));
		default_find_smp_config();
		EXPECT_TRUE(log_has("found SMP MP-table at [mem 0x000f0030-0x000f003f]"));
		EXPECT_EQ(fw::reserved.size(), 2u);
		default_get_smp_config(0);
		EXPECT_TRUE(log_has("Intel MultiProcessor Specification v1.4"));
		EXPECT_TRUE(log_has("MPTABLE: OEM ID: ORVEKOEM"));
		EXPECT_TRUE(log_has("Processors: 2"));
		EXPECT_EQ(fw::live_mappings, 0);
	});
	hw::run_isolated([] {
		fresh();
		fw::put(0x40e, Bytes{ 0x00, 0x9e });	// EBDA at 0x9e000
		fw::put(0x9e040, mpf(0x9000));
		default_find_smp_config();
		EXPECT_TRUE(log_has("found SMP MP-table at [mem 0x0009e040-0x0009e04f]"));
		fw::put(0xf0000, mpf(0x9000));
		default_find_smp_config();
		EXPECT_TRUE(log_has("found SMP MP-table at [mem 0x000f0000-0x000f000f]"));
	});
	hw::run_isolated([] {
		fresh();
		fw::put(0xf0000, mpf(0x9000));
		fw::put(0x9000, mpc({ cpu(0, 3) }));
		fw::phys[0x9000 + 44 + 5] ^= 1;	// checksum broken
		default_find_smp_config();
		default_get_smp_config(0);
		EXPECT_TRUE(log_has("MPTABLE: checksum error!"));
		EXPECT_TRUE(log_has("... disabling SMP support. (tell your hw vendor)"));
		EXPECT_EQ(smp_found_config, 0);
		EXPECT_EQ(fw::live_mappings, 0);
	});
}

} // namespace
