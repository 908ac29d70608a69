// The boot-time ACPI table layer on crafted firmware: root pointer checks
// and the BIOS-area scan, the root table walk, checksum rejection, and the
// subtable walk that must stop at entries that do not fit their table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "host_support.h"
#include "kernel_names.h"
#include <orvek/acpi.h>
#include <orvek/errno.h>
#include <orvek/string.h>

namespace {

using Bytes = std::vector<uint8_t>;

void put_le(Bytes &b, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		b.push_back(uint8_t(v >> (8 * i)));
}

void fix_checksum(Bytes &b, size_t at, size_t len)
{
	b[at] = 0;
	uint8_t sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = uint8_t(sum + b[i]);
	b[at] = uint8_t(-sum);
}

Bytes table(const char *sig, const Bytes &body, uint8_t revision = 1)
{
	Bytes b(sig, sig + 4);
	put_le(b, 36 + body.size(), 4);
	b.push_back(revision);
	b.push_back(0);
	for (const char *s = "ORVEKT"; *s; s++)
		b.push_back(uint8_t(*s));
	for (const char *s = "TESTTABL"; *s; s++)
		b.push_back(uint8_t(*s));
	put_le(b, 1, 4);
	for (const char *s = "ORVK"; *s; s++)
		b.push_back(uint8_t(*s));
	put_le(b, 1, 4);
	b.insert(b.end(), body.begin(), body.end());
	fix_checksum(b, 9, b.size());
	return b;
}

Bytes rsdp(uint8_t revision, uint32_t rsdt, uint64_t xsdt)
{
	Bytes b;
	for (const char *s = "RSD PTR "; *s; s++)
		b.push_back(uint8_t(*s));
	b.push_back(0);
	for (const char *s = "ORVEKT"; *s; s++)
		b.push_back(uint8_t(*s));
	b.push_back(revision);
	put_le(b, rsdt, 4);
	put_le(b, 36, 4);
	put_le(b, xsdt, 8);
	put_le(b, 0, 4);
	fix_checksum(b, 8, 20);
	if (revision >= 2)
		fix_checksum(b, 32, 36);
	return b;
}

Bytes lapic(uint8_t acpi_id, uint8_t id, uint32_t flags, uint8_t len = 8)
{
	Bytes b{ 0, len, acpi_id, id };
	put_le(b, flags, 4);
	b.resize(len, 0);
	return b;
}

Bytes ioapic(uint8_t id, uint32_t addr, uint32_t gsi_base, uint8_t len = 12)
{
	Bytes b{ 1, len, id, 0 };
	put_le(b, addr, 4);
	put_le(b, gsi_base, 4);
	b.resize(len, 0);
	return b;
}

Bytes x2apic(uint32_t id, uint32_t flags, uint32_t uid)
{
	Bytes b{ 9, 16, 0, 0 };
	put_le(b, id, 4);
	put_le(b, flags, 4);
	put_le(b, uid, 4);
	return b;
}

Bytes madt_body(std::initializer_list<Bytes> entries)
{
	Bytes b;
	put_le(b, 0xfee00000, 4);
	put_le(b, 1, 4);
	for (const Bytes &e : entries)
		b.insert(b.end(), e.begin(), e.end());
	return b;
}

std::vector<std::string> seen;

int record(struct acpi_subtable_header *h, const unsigned long end)
{
	EXPECT_LE(reinterpret_cast<unsigned long>(h) + h->length, end);
	seen.push_back(std::to_string(h->type) + ":" + std::to_string(h->length));
	return 0;
}

int refuse(struct acpi_subtable_header *, const unsigned long)
{
	return -EINVAL;
}

int walk(Bytes t, struct acpi_subtable_proc *procs, int n, unsigned max = 0)
{
	seen.clear();
	auto *hdr = reinterpret_cast<struct acpi_table_header *>(t.data());
	return acpi_parse_entries_in_table(hdr, uint32_t(t.size()), sizeof(struct acpi_table_madt),
					   procs, n, max);
}

TEST(AcpiChecks, RootPointerValidity)
{
	struct Case {
		const char *name;
		Bytes bytes;
		uint32_t mapped;
		bool valid;
	};
	Bytes bad_sig = rsdp(0, 0x1000, 0);
	bad_sig[0] = 'X';
	Bytes bad_sum = rsdp(0, 0x1000, 0);
	bad_sum[16] ^= 1;
	Bytes bad_xsum = rsdp(2, 0x1000, 0x2000);
	bad_xsum[24] ^= 1;
	const Case cases[] = {
		{ "v0", rsdp(0, 0x1000, 0), 20, true },
		{ "v2", rsdp(2, 0x1000, 0x2000), 36, true },
		{ "bad signature", bad_sig, 36, false },
		{ "bad checksum", bad_sum, 36, false },
		{ "bad extended checksum", bad_xsum, 36, false },
		{ "v2 cut at 20 bytes", rsdp(2, 0x1000, 0x2000), 20, false },
		{ "v0 cut at 19 bytes", rsdp(0, 0x1000, 0), 19, false },
	};
	for (const Case &c : cases) {
		Bytes b = c.bytes;
		b.resize(36, 0);
		EXPECT_EQ(acpi_rsdp_valid(reinterpret_cast<struct acpi_table_rsdp *>(b.data()), c.mapped),
			  c.valid)
			<< c.name;
	}
}

TEST(AcpiChecks, ScanFindsOnlyAlignedRootPointers)
{
	Bytes area(256, 0);
	Bytes r = rsdp(0, 0x1000, 0);
	memcpy(area.data() + 0x48, r.data(), r.size());
	EXPECT_EQ(acpi_scan_rsdp(area.data(), uint32_t(area.size())), nullptr);
	memcpy(area.data() + 0x40, r.data(), r.size());
	EXPECT_EQ(reinterpret_cast<const uint8_t *>(acpi_scan_rsdp(area.data(), uint32_t(area.size()))),
		  area.data() + 0x40);
	// A copy whose last bytes lie past the window is not read.
	memset(area.data(), 0, area.size());
	memcpy(area.data() + 0xf0, r.data(), 16);
	EXPECT_EQ(acpi_scan_rsdp(area.data(), uint32_t(area.size())), nullptr);
}

TEST(AcpiSubtables, WalkAcceptsOnlyEntriesThatFit)
{
	Bytes past = lapic(1, 1, 1);
	past[1] = 40;	// runs past the end of the table
	Bytes trailing{ 0 };	// a lone type byte without its length
	Bytes zero{ 0x7f, 0 };
	struct Case {
		const char *name;
		Bytes body;
		int result;
		std::vector<std::string> seen;
	};
	const Case cases[] = {
		{ "good", madt_body({ lapic(0, 0, 1), ioapic(2, 0xfec00000, 0), lapic(1, 1, 1) }), 3,
		  { "0:8", "1:12", "0:8" } },
		{ "unknown type skipped", madt_body({ lapic(0, 0, 1), Bytes{ 0x7f, 4, 0, 0 }, ioapic(2, 1, 0) }),
		  2, { "0:8", "1:12" } },
		{ "longer entry accepted", madt_body({ lapic(0, 0, 1, 10) }), 1, { "0:10" } },
		{ "entry past the table", madt_body({ lapic(0, 0, 1), past }), -EINVAL, {} },
		{ "trailing byte", madt_body({ lapic(0, 0, 1), trailing }), -EINVAL, {} },
		{ "zero length", madt_body({ zero, lapic(0, 0, 1) }), -EINVAL, {} },
		{ "local APIC too short", madt_body({ lapic(0, 0, 1, 6) }), -EINVAL, {} },
		{ "IO-APIC too short", madt_body({ lapic(0, 0, 1), ioapic(2, 1, 0, 10) }), -EINVAL, {} },
		{ "empty", madt_body({}), 0, {} },
	};
	for (const Case &c : cases) {
		struct acpi_subtable_proc procs[] = {
			{ ACPI_MADT_TYPE_LOCAL_APIC, record, 0 },
			{ ACPI_MADT_TYPE_IO_APIC, record, 0 },
		};
		EXPECT_EQ(walk(table("APIC", c.body), procs, 2), c.result) << c.name;
		EXPECT_EQ(seen, c.seen) << c.name;
	}
}

TEST(AcpiSubtables, LengthsOnlyMatterForTheMadt)
{
	// Outside the MADT a two-byte entry of type 0 is well formed.
	Bytes body = madt_body({ Bytes{ 0, 2 } });
	struct acpi_subtable_proc proc = { 0, record, 0 };
	EXPECT_EQ(walk(table("SRAT", body), &proc, 1), 1);
	EXPECT_EQ(walk(table("APIC", body), &proc, 1), -EINVAL);
}

TEST(AcpiSubtables, TableOrderCountsLimitsAndErrors)
{
	Bytes t = table("APIC", madt_body({ x2apic(0x100, 1, 7), lapic(0, 0, 1), x2apic(0x101, 1, 8),
					    lapic(1, 1, 1) }));
	struct acpi_subtable_proc procs[] = {
		{ ACPI_MADT_TYPE_LOCAL_APIC, record, 0 },
		{ ACPI_MADT_TYPE_LOCAL_X2APIC, record, 0 },
	};
	EXPECT_EQ(walk(t, procs, 2), 4);
	EXPECT_EQ(seen, (std::vector<std::string>{ "9:16", "0:8", "9:16", "0:8" }));
	EXPECT_EQ(procs[0].count, 2);
	EXPECT_EQ(procs[1].count, 2);

	host::printk_clear();
	EXPECT_EQ(walk(t, procs, 2, 3), 3);
	EXPECT_EQ(procs[0].count, 1);
	EXPECT_EQ(procs[1].count, 2);
	EXPECT_NE(host::printk_log().find("maximum of 3"), std::string::npos);
	host::printk_clear();
	EXPECT_EQ(walk(t, procs, 2, 4), 4);
	EXPECT_EQ(host::printk_log().find("maximum"), std::string::npos);

	struct acpi_subtable_proc bad = { ACPI_MADT_TYPE_LOCAL_X2APIC, refuse, 0 };
	EXPECT_EQ(walk(t, &bad, 1), -EINVAL);

	// A header that claims more than the caller mapped is refused.
	auto *hdr = reinterpret_cast<struct acpi_table_header *>(t.data());
	EXPECT_EQ(acpi_parse_entries_in_table(hdr, uint32_t(t.size() - 1), 44, procs, 2, 0), -EINVAL);
}

// Physical layout of the crafted firmware.
constexpr uint64_t kRsdp = 0x9000;
constexpr uint64_t kRsdt = 0x10000;
constexpr uint64_t kXsdt = 0x11000;
constexpr uint64_t kMadt = 0x12000;
constexpr uint64_t kFadt = 0x13000;
constexpr uint64_t kMadt2 = 0x14000;

Bytes root(const char *sig, std::initializer_list<uint64_t> tables)
{
	Bytes body;
	for (uint64_t t : tables)
		put_le(body, t, sig[0] == 'X' ? 8 : 4);
	return table(sig, body);
}

class AcpiBootTables : public ::testing::Test {
protected:
	void SetUp() override
	{
		fw::reset();
		acpi_gbl_do_not_use_xsdt = 0;
		host::printk_clear();
		fw::put(kRsdp, rsdp(2, kRsdt, kXsdt));
		fw::put(kRsdt, root("RSDT", { kFadt }));
		fw::put(kXsdt, root("XSDT", { kFadt, kMadt }));
		fw::put(kMadt, table("APIC", madt_body({ lapic(0, 0, 1), lapic(1, 1, 1), ioapic(0, 0xfec00000, 0) })));
		fw::put(kFadt, table("FACP", Bytes(80, 0)));
		fw::root_pointer = kRsdp;
	}
	void TearDown() override
	{
		EXPECT_EQ(fw::live_mappings, 0);
		EXPECT_EQ(fw::bad_unmaps, 0);
	}
	static int count_lapics()
	{
		return acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, nullptr, 0);
	}
};

TEST_F(AcpiBootTables, XsdtTablesAreFoundAndReserved)
{
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), 2);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, nullptr, 0), 1);
	EXPECT_EQ(acpi_table_parse("HPET", [](struct acpi_table_header *) { return 0; }), -ENODEV);
	EXPECT_NE(host::printk_log().find("ACPI: APIC 0x0000000000012000"), std::string::npos);

	acpi_reserve_initial_tables();
	std::vector<std::pair<uint64_t, uint64_t>> want = { { kXsdt, 36 + 16 }, { kFadt, 36 + 80 },
							     { kMadt, 36 + 8 + 28 } };
	EXPECT_EQ(fw::reserved, want);
}

TEST_F(AcpiBootTables, RsdtIsUsedWhenAskedOrWithoutXsdt)
{
	acpi_gbl_do_not_use_xsdt = 1;
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), -ENODEV);	// the RSDT lists no MADT

	acpi_gbl_do_not_use_xsdt = 0;
	fw::put(kRsdp, rsdp(0, kRsdt, 0));
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), -ENODEV);
}

TEST_F(AcpiBootTables, RootPointerFromTheBiosArea)
{
	fw::root_pointer = 0;
	EXPECT_EQ(acpi_locate_initial_tables(), -ENODEV);

	fw::put(0xe0000 + 0x120, rsdp(2, kRsdt, kXsdt));
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), 2);

	// The extended BIOS data area is searched first.
	fw::put(0x40e, Bytes{ 0x00, 0x9f });	// segment 0x9f00: 0x9f000
	fw::put(0x9f000 + 0x30, rsdp(0, kRsdt, 0));
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), -ENODEV);
}

TEST_F(AcpiBootTables, DamagedTablesAreRefused)
{
	// A bad checksum hides the table; an intact second copy is then used.
	fw::phys[kMadt + 40] ^= 0x55;
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), -ENODEV);
	EXPECT_NE(host::printk_log().find("APIC at 0x0000000000012000: incorrect checksum"),
		  std::string::npos);

	fw::put(kMadt2, table("APIC", madt_body({ lapic(0, 0, 1) })));
	fw::put(kXsdt, root("XSDT", { kFadt, kMadt, kMadt2 }));
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), 1);

	// Lengths below a header or above a mapping slot.
	fw::put(kMadt2, table("APIC", madt_body({})));
	uint32_t bad_lengths[] = { 10, 1u << 30 };
	for (uint32_t len : bad_lengths) {
		memcpy(fw::phys + kMadt2 + 4, &len, 4);
		ASSERT_EQ(acpi_locate_initial_tables(), 0);
		EXPECT_EQ(count_lapics(), -ENODEV) << len;
	}

	// Damaged root pointer or root table: no tables at all.
	fw::phys[kXsdt + 36] ^= 1;
	EXPECT_EQ(acpi_locate_initial_tables(), -EINVAL);
	fw::phys[kRsdp + 1] ^= 1;
	EXPECT_EQ(acpi_locate_initial_tables(), -EINVAL);
}

TEST_F(AcpiBootTables, MalformedMadtEntriesFailTheParse)
{
	Bytes bad = lapic(1, 1, 1, 6);
	fw::put(kMadt, table("APIC", madt_body({ lapic(0, 0, 1), bad })));
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(count_lapics(), -EINVAL);
}

} // namespace
