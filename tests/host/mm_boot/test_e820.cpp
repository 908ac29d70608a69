// The firmware memory map: the sanitiser against a brute-force model, the
// map's editing and queries, and the "mem" and "memmap" options.
#include "doubles.h"

#include <arch/bootparam.h>
#include <arch/e820.h>
#include <arch/pgtable.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <host_support.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct ent {
	u64 addr, size;
	u32 type;
	bool operator==(const ent &o) const { return addr == o.addr && size == o.size && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const ent &e)
{
	return os << "{" << std::hex << e.addr << "+" << e.size << " t" << std::dec << e.type << "}";
}

void load(const std::vector<ent> &v)
{
	e820_table->nr_entries = 0;
	for (const ent &e : v)
		e820__range_add(e.addr, e.size, (enum e820_type)e.type);
}

std::vector<ent> table()
{
	std::vector<ent> v;
	for (u32 i = 0; i < e820_table->nr_entries; i++)
		v.push_back({e820_table->entries[i].addr, e820_table->entries[i].size, e820_table->entries[i].type});
	return v;
}

bool nomerge(u32 t)
{
	return t == E820_TYPE_PRAM || t == E820_TYPE_SOFT_RESERVED;
}

// Brute force: the type at every unit is the largest type covering it;
// runs of one type form entries, and runs of the two never-merged types
// are cut at every start or end of any input entry.
std::vector<ent> model(const std::vector<ent> &in, u64 unit, u64 units)
{
	std::vector<u32> type(units, 0);
	std::set<u64> cuts;
	for (const ent &e : in) {
		if (!e.size)
			continue;
		cuts.insert(e.addr / unit);
		cuts.insert((e.addr + e.size) / unit);
		for (u64 u = e.addr / unit; u < (e.addr + e.size) / unit; u++)
			type[u] = std::max(type[u], e.type);
	}
	std::vector<ent> out;
	for (u64 u = 0; u < units;) {
		if (!type[u]) {
			u++;
			continue;
		}
		u64 s = u;
		u++;
		while (u < units && type[u] == type[s] && !(nomerge(type[s]) && cuts.count(u)))
			u++;
		out.push_back({s * unit, (u - s) * unit, type[s]});
	}
	return out;
}

class E820 : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmdouble::init_phys();
		mmdouble::reset_memblock();
		memset(&boot_params, 0, sizeof(boot_params));
		e820_table->nr_entries = 0;
		host::printk_clear();
		mmdouble::fail_memremap = false;
	}
};

TEST_F(E820, SanitiserMatchesModelOnRandomTables)
{
	static const u32 types[] = {1, 2, 3, 4, 5, 6, 7, 12, 128, 0xefffffff};
	std::mt19937_64 rng(1234);
	const u64 unit = 0x1000, units = 48;
	for (int iter = 0; iter < 4000; iter++) {
		std::vector<ent> in;
		int n = 2 + rng() % 10;
		for (int i = 0; i < n; i++) {
			u64 a = rng() % units, len = rng() % 12;
			if (a + len > units)
				len = units - a;
			in.push_back({a * unit, len * unit, types[rng() % (sizeof(types) / sizeof(types[0]))]});
		}
		load(in);
		ASSERT_EQ(e820__update_table(e820_table), 0);
		ASSERT_EQ(table(), model(in, unit, units)) << "iteration " << iter;
	}
}

TEST_F(E820, SanitiserCases)
{
	struct {
		const char *name;
		std::vector<ent> in;
		int ret;
		std::vector<ent> out;
	} cases[] = {
		{"reserved overlapping RAM wins", {{0, 0xa0000, 1}, {0x96000, 0x19000, 2}}, 0,
		 {{0, 0x96000, 1}, {0x96000, 0x19000, 2}}},
		{"adjacent RAM merges", {{0x1000, 0x1000, 1}, {0x2000, 0x1000, 1}}, 0, {{0x1000, 0x2000, 1}}},
		{"adjacent soft-reserved stays apart", {{0x1000, 0x1000, 0xefffffff}, {0x2000, 0x1000, 0xefffffff}}, 0,
		 {{0x1000, 0x1000, 0xefffffff}, {0x2000, 0x1000, 0xefffffff}}},
		{"empty entry disappears, type 6 stays", {{0x1000, 0, 1}, {0x3000, 0x1000, 6}}, 0, {{0x3000, 0x1000, 6}}},
		{"unsorted input is sorted", {{0x5000, 0x1000, 2}, {0x1000, 0x1000, 1}}, 0,
		 {{0x1000, 0x1000, 1}, {0x5000, 0x1000, 2}}},
		{"single entry is refused", {{0x1000, 0x1000, 1}}, -1, {{0x1000, 0x1000, 1}}},
		{"end of exactly 2^64 is refused", {{0x1000, 0x1000, 1}, {0xfffffffffffff000ULL, 0x1000, 2}}, -1,
		 {{0x1000, 0x1000, 1}, {0xfffffffffffff000ULL, 0x1000, 2}}},
	};
	for (auto &c : cases) {
		load(c.in);
		EXPECT_EQ(e820__update_table(e820_table), c.ret) << c.name;
		EXPECT_EQ(table(), c.out) << c.name;
	}
}

TEST_F(E820, PrintedTypes)
{
	load({{0, 0x1000, 1}, {0x1000, 0x1000, 6}, {0x2000, 0x1000, 12}, {0x3000, 0x1000, 0xefffffff}});
	e820__print_table("t");
	std::string log = host::printk_log();
	EXPECT_NE(log.find("t: [mem 0x0000000000000000-0x0000000000000fff] usable"), std::string::npos) << log;
	EXPECT_NE(log.find("0x0000000000001fff] type 6"), std::string::npos) << log;
	EXPECT_NE(log.find("0x0000000000002fff] persistent (type 12)"), std::string::npos) << log;
	EXPECT_NE(log.find("0x0000000000003fff] soft reserved"), std::string::npos) << log;
}

TEST_F(E820, UpdateAndRemoveSplitEntries)
{
	load({{0, 0x10000, 1}});
	EXPECT_EQ(e820__range_update(0x4000, 0x2000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0x2000u);
	e820__update_table(e820_table);
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x4000, 1}, {0x4000, 0x2000, 2}, {0x6000, 0xa000, 1}}));

	// Only RAM goes: the reserved entry in the middle stays.
	EXPECT_EQ(e820__range_remove(0x3000, 0x4000, E820_TYPE_RAM, true), 0x2000u);
	e820__update_table(e820_table);
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x3000, 1}, {0x4000, 0x2000, 2}, {0x7000, 0x9000, 1}}));

	EXPECT_EQ(e820__range_remove(0x5000, 0x2000, (enum e820_type)0, false), 0x1000u);
	e820__update_table(e820_table);
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x3000, 1}, {0x4000, 0x1000, 2}, {0x7000, 0x9000, 1}}));

	// A size past the top of the address space is clamped, not wrapped.
	EXPECT_EQ(e820__range_remove(0x8000, ~0ULL, E820_TYPE_RAM, true), 0x8000u);
	e820__update_table(e820_table);
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x3000, 1}, {0x4000, 0x1000, 2}, {0x7000, 0x1000, 1}}));
}

TEST_F(E820, TooManyEntriesAreDropped)
{
	for (u32 i = 0; i < E820_MAX_ENTRIES; i++)
		e820__range_add(i * 0x2000ULL, 0x1000, E820_TYPE_RAM);
	e820__range_add(0x10000000, 0x1000, E820_TYPE_RAM);
	EXPECT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES);
	EXPECT_NE(host::printk_log().find("too many entries; ignoring [mem 0x10000000-0x10000fff]"), std::string::npos);
}

TEST_F(E820, Queries)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x100000, 1}, {0x200000, 0x100000, 2}, {0x100000000ULL, 0x100000, 1}});
	EXPECT_TRUE(e820__mapped_all(0x100000, 0x300000, (enum e820_type)0));
	EXPECT_FALSE(e820__mapped_all(0x100000, 0x300000, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_all(0x90000, 0x110000, (enum e820_type)0));
	EXPECT_TRUE(e820__mapped_any(0x90000, 0x110000, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_any(0x9f000, 0x100000, (enum e820_type)0));
	EXPECT_EQ(e820__get_entry_type(0x180000, 0x280000), (int)E820_TYPE_RESERVED);
	EXPECT_EQ(e820__get_entry_type(0x9f000, 0xa0000), -EINVAL);
	EXPECT_EQ(e820__end_of_ram_pfn(), 0x100100UL);
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0x200UL);
}

TEST_F(E820, PciGapPicksTheLowestOfEqualGaps)
{
	load({{0, 0x10000000, 1}, {0x20000000, 0x10000000, 2}, {0x40000000, 0xc0000000, 2}});
	e820__setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 0x10000000UL);
	EXPECT_NE(host::printk_log().find("[mem 0x10000000-0x1fffffff] available for PCI devices"), std::string::npos);
}

TEST_F(E820, MemOption)
{
	struct {
		const char *arg;
		int ret;
		u64 max_mem;
		u64 ram_end;
	} cases[] = {
		{"4G", 0, 4ULL << 30, 4ULL << 30},
		{"0", -EINVAL, ~0ULL, 8ULL << 30},
		{"nopentium", -EINVAL, ~0ULL, 8ULL << 30},
		{"1536M", 0, 1536ULL << 20, 1536ULL << 20},
	};
	for (auto &c : cases) {
		load({{0, 0x9f000, 1}, {0x100000, (8ULL << 30) - 0x100000, 1}});
		max_mem_size = ~0ULL;
		char buf[32];
		strcpy(buf, c.arg);
		EXPECT_EQ(parse_memopt(buf), c.ret) << c.arg;
		e820__update_table(e820_table);
		EXPECT_EQ(max_mem_size, c.max_mem) << c.arg;
		EXPECT_EQ(e820__end_of_ram_pfn() << 12, c.ram_end) << c.arg;
	}
	EXPECT_EQ(parse_memopt(nullptr), -EINVAL);
}

TEST_F(E820, MemmapOption)
{
	const std::vector<ent> base = {{0, 0x9f000, 1}, {0x100000, (6ULL << 30) - 0x100000, 1}};
	struct {
		const char *arg;
		std::vector<ent> out;
	} cases[] = {
		{"64M$0x20000000",
		 {{0, 0x9f000, 1}, {0x100000, 0x1ff00000, 1}, {0x20000000, 0x4000000, 2},
		  {0x24000000, (6ULL << 30) - 0x24000000, 1}}},
		{"1G%4G-1+12", {{0, 0x9f000, 1}, {0x100000, (4ULL << 30) - 0x100000, 1}, {4ULL << 30, 1ULL << 30, 12},
				{5ULL << 30, 1ULL << 30, 1}}},
		{"16K", {{0, 0x4000, 1}}},
		{"exactmap,640K@0,1G@1M", {{0, 0xa0000, 1}, {0x100000, 1ULL << 30, 1}}},
		{"4K#0x1000,4K!0x3000", {{0, 0x1000, 1}, {0x1000, 0x1000, 3}, {0x2000, 0x1000, 1}, {0x3000, 0x1000, 12},
					 {0x4000, 0x9b000, 1}, {0x100000, (6ULL << 30) - 0x100000, 1}}},
		// Characters behind an address do not stop the item.
		{"4K$0x2000junk", {{0, 0x2000, 1}, {0x2000, 0x1000, 2}, {0x3000, 0x9c000, 1},
				   {0x100000, (6ULL << 30) - 0x100000, 1}}},
		// Leftovers after a "%" item drop it.
		{"1G%4G-1+2x", base},
		{"1G%4G-1", {{0, 0x9f000, 1}, {0x100000, (4ULL << 30) - 0x100000, 1}, {5ULL << 30, 1ULL << 30, 1}}},
		{"1G%5G+2", {{0, 0x9f000, 1}, {0x100000, (5ULL << 30) - 0x100000, 1}, {5ULL << 30, 1ULL << 30, 2}}},
		{"nonumber,,", base},
	};
	for (auto &c : cases) {
		load(base);
		char buf[64];
		strcpy(buf, c.arg);
		EXPECT_EQ(parse_memmap_opt(buf), 0) << c.arg;
		e820__update_table(e820_table);
		EXPECT_EQ(table(), c.out) << c.arg;
	}
}

// Equal old and new types in a "%" item used to reach the update, where
// they are a fatal internal error.
TEST_F(E820, MemmapRetypeToSameTypeIsIgnored)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x10000000, 1}});
	char buf[] = "1M%2M-1+1";
	EXPECT_EQ(parse_memmap_opt(buf), 0);
	e820__update_table(e820_table);
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x9f000, 1}, {0x100000, 0x10000000, 1}}));
	EXPECT_NE(host::printk_log().find("ignored"), std::string::npos);
}

TEST_F(E820, UserMapThatCannotBeSanitisedPanics)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x10000000, 1}});
	char buf[] = "exactmap,640K@0";
	parse_memmap_opt(buf);
	EXPECT_DEATH(e820__finish_early_params(), "Invalid user supplied memory map");
}

TEST_F(E820, BootPageMapIsBuiltAndPrinted)
{
	boot_params.e820_entries = 3;
	boot_params.e820_table[0] = {0x100000, 0x1000000, 1};
	boot_params.e820_table[1] = {0, 0x9fc00, 1};
	boot_params.e820_table[2] = {0x9fc00, 0x400, 2};
	e820__memory_setup();
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x9fc00, 1}, {0x9fc00, 0x400, 2}, {0x100000, 0x1000000, 1}}));
	EXPECT_EQ(e820_table_firmware->nr_entries, 3u);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("BIOS-provided physical RAM map:\nBIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable"),
		  std::string::npos)
		<< log;
}

TEST_F(E820, TooFewOrWrappingBootEntriesFallBackToLegacySizes)
{
	boot_params.e820_entries = 2;
	boot_params.e820_table[0] = {0, 0x9fc00, 1};
	boot_params.e820_table[1] = {0xfffffffffffff000ULL, 0x2000, 1};
	boot_params.alt_mem_k = 0x10000;
	const char *who = e820__memory_setup_default();
	EXPECT_STREQ(who, "BIOS-e801");
	EXPECT_EQ(table(), (std::vector<ent>{{0, 0x9f000, 1}, {0x100000, 0x10000ULL << 10, 1}}));
}

// A count above the page's 128 entries used to read the bytes behind the
// array as entries.
TEST_F(E820, BootCountAbove128UsesOnly128)
{
	boot_params.e820_entries = 129;
	for (int i = 0; i < 128; i++)
		boot_params.e820_table[i] = {(u64)i * 0x200000, 0x100000, 1};
	struct boot_e820_entry behind = {0x4000000000ULL, 0x1000, 2};
	memcpy((u8 *)&boot_params + 0x2d0 + 128 * 20, &behind, sizeof(behind));
	e820__memory_setup_default();
	EXPECT_EQ(e820_table->nr_entries, 128u);
	EXPECT_FALSE(e820__mapped_any(0x4000000000ULL, 0x4000001000ULL, (enum e820_type)0));
	EXPECT_NE(host::printk_log().find("ignored"), std::string::npos);
}

// The extended map's node used to be read through an unchecked mapping.
TEST_F(E820, ExtendedMapWithFailedMappingIsSkipped)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x1000000, 1}});
	e820__update_table(e820_table);
	mmdouble::fail_memremap = true;
	e820__memory_setup_extended(0x200000, 40);
	EXPECT_EQ(e820_table->nr_entries, 2u);
	EXPECT_NE(host::printk_log().find("failed to map extended memory map"), std::string::npos);
}

TEST_F(E820, ExtendedMapAndSetupDataReservation)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x1000000, 1}});
	e820__update_table(e820_table);
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table));

	// An extended-map node at 2 MiB holding one entry.
	u8 *node = (u8 *)(page_offset_base + 0x200000);
	struct setup_data hdr = {0, SETUP_E820_EXT, 20};
	memcpy(node, &hdr, sizeof(hdr));
	struct boot_e820_entry ext = {0x20000000, 0x100000, 1};
	memcpy(node + sizeof(hdr), &ext, sizeof(ext));
	e820__memory_setup_extended(0x200000, sizeof(hdr) + 20);
	EXPECT_TRUE(e820__mapped_all(0x20000000, 0x20100000, E820_TYPE_RAM));

	// The same node in the setup_data chain becomes kernel-reserved RAM
	// in both the working and the kexec map.
	boot_params.hdr.setup_data = 0x200000;
	e820__reserve_setup_data();
	EXPECT_EQ(e820__get_entry_type(0x200000, 0x200000 + 36), (int)E820_TYPE_RESERVED_KERN);
	bool kexec_reserved = false;
	for (u32 i = 0; i < e820_table_kexec->nr_entries; i++)
		if (e820_table_kexec->entries[i].type == E820_TYPE_RESERVED_KERN &&
		    e820_table_kexec->entries[i].addr == 0x200000)
			kexec_reserved = true;
	EXPECT_TRUE(kexec_reserved);
}

TEST_F(E820, MemblockHandOverAddsRamAndTrims)
{
	load({{0, 0x9fc00, 1}, {0x100000, 0x1000000, 1}, {0x2000000, 0x1000, 0xefffffff}, {0x3000000, 0x1800, 128}});
	e820__memblock_setup();
	ASSERT_EQ(memblock.memory.cnt, 3u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x9f000u);
	EXPECT_EQ(memblock.memory.regions[2].base, 0x3000000u);
	EXPECT_EQ(memblock.memory.regions[2].size, 0x1000u);
	EXPECT_TRUE(memblock_is_reserved(0x2000000));
}

} // namespace

namespace {
TEST_F(E820, ReservedBootAllocationShowsOnlyInTheKexecMap)
{
	load({{0, 0x9f000, 1}, {0x100000, 0x1000000, 1}});
	e820__update_table(e820_table);
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table));
	memblock_add(0x100000, 0x1000000);
	u64 addr = e820__memblock_alloc_reserved(0x2000, 0x1000);
	EXPECT_EQ(addr, 0x10fe000u);
	EXPECT_TRUE(memblock_is_reserved(addr));
	EXPECT_EQ(e820__get_entry_type(addr, addr + 0x2000), (int)E820_TYPE_RAM);
	bool kexec_reserved = false;
	for (u32 i = 0; i < e820_table_kexec->nr_entries; i++)
		if (e820_table_kexec->entries[i].addr == addr && e820_table_kexec->entries[i].size == 0x2000 &&
		    e820_table_kexec->entries[i].type == E820_TYPE_RESERVED)
			kexec_reserved = true;
	EXPECT_TRUE(kexec_reserved);
	EXPECT_NE(host::printk_log().find("update e820_table_kexec for e820__memblock_alloc_reserved()"),
		  std::string::npos);
}
} // namespace
