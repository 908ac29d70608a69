// The PVH entry's translation of a start-info record into the boot
// parameter page.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_names.h"

#include <arch/bootparam.h>
#include <arch/x86_init.h>
#include <orvek/sprintf.h>
#include <orvek/xen.h>

// What the translation reaches outside itself.
struct x86_init_ops x86_init;
static u32 fake_xen_base;
static std::string raw_console;

extern "C" u32 xen_cpuid_base(void)
{
	return fake_xen_base;
}

extern "C" void xen_raw_printk(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	raw_console += buf;
	fputs(buf, stderr); // visible to death tests
}

extern "C" {
enum xen_domain_type xen_domain_type;
}

namespace {
struct PvhTest : ::testing::Test {
	std::vector<hvm_memmap_table_entry> map;
	hvm_modlist_entry module{};
	char cmdline[64] = "console=ttyS0 loglevel=7";

	void SetUp() override
	{
		fake_xen_base = 0;
		raw_console.clear();
		x86_init = {};
		pvh_start_info = {};
		pvh_start_info.magic = XEN_HVM_START_MAGIC_VALUE;
		pvh_start_info.version = 1;
		pvh_start_info.cmdline_paddr = (u64)(uintptr_t)cmdline;
		pvh_start_info.rsdp_paddr = 0xf5a40;
	}

	void set_map(size_t entries)
	{
		map.clear();
		for (size_t i = 0; i < entries; i++)
			map.push_back({i * 0x100000, 0x80000, (u32)(i % 2 ? E820_TYPE_RESERVED : E820_TYPE_RAM), 0});
		pvh_start_info.memmap_paddr = (u64)(uintptr_t)map.data();
		pvh_start_info.memmap_entries = (u32)entries;
	}
};
} // namespace

TEST_F(PvhTest, CopiesMapAddsIsaHoleAndFillsHeader)
{
	set_map(3);
	module = {0x1234567000ULL, 0x100000002ULL, 0, 0};
	pvh_start_info.nr_modules = 1;
	pvh_start_info.modlist_paddr = (u64)(uintptr_t)&module;

	xen_prepare_pvh();

	const struct boot_params &bp = pvh_bootparams;
	ASSERT_EQ(bp.e820_entries, 4);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(bp.e820_table[i].addr, map[i].addr);
		EXPECT_EQ(bp.e820_table[i].size, map[i].size);
		EXPECT_EQ(bp.e820_table[i].type, map[i].type);
	}
	EXPECT_EQ(bp.e820_table[3].addr, 0xa0000u);
	EXPECT_EQ(bp.e820_table[3].size, 0x60000u);
	EXPECT_EQ(bp.e820_table[3].type, (u32)E820_TYPE_RESERVED);

	EXPECT_EQ(bp.hdr.version, 0x020c);
	EXPECT_EQ(bp.hdr.type_of_loader, 0xb0); // not a Xen guest
	u64 cmd = ((u64)bp.ext_cmd_line_ptr << 32) | bp.hdr.cmd_line_ptr;
	EXPECT_EQ(cmd, (u64)(uintptr_t)cmdline);
	// The 64-bit RAM-disk address and size keep their high halves.
	EXPECT_EQ(((u64)bp.ext_ramdisk_image << 32) | bp.hdr.ramdisk_image, 0x1234567000ULL);
	EXPECT_EQ(((u64)bp.ext_ramdisk_size << 32) | bp.hdr.ramdisk_size, 0x100000002ULL);
	ASSERT_NE(x86_init.acpi.get_root_pointer, nullptr);
	EXPECT_EQ(x86_init.acpi.get_root_pointer(), 0xf5a40u);
	EXPECT_TRUE(raw_console.empty());
}

TEST_F(PvhTest, IsaHoleNeedsTwoFreeSlots)
{
	// 126 entries leave room; 127 and the full 128 do not, and say so.
	struct {
		size_t entries;
		unsigned expect_entries;
		bool warned;
	} cases[] = {{126, 127, false}, {127, 127, true}, {128, 128, true}, {200, 128, true}};
	for (auto &c : cases) {
		SetUp();
		set_map(c.entries);
		xen_prepare_pvh();
		EXPECT_EQ(pvh_bootparams.e820_entries, c.expect_entries) << c.entries;
		EXPECT_EQ(raw_console.find("Warning: Can fit ISA range into e820\n") != std::string::npos, c.warned)
			<< c.entries;
		EXPECT_EQ(pvh_bootparams.e820_table[c.expect_entries - 1].addr == 0xa0000u, !c.warned) << c.entries;
	}
}

TEST_F(PvhTest, NoModuleLeavesRamdiskEmpty)
{
	set_map(2);
	xen_prepare_pvh();
	EXPECT_EQ(pvh_bootparams.hdr.ramdisk_image, 0u);
	EXPECT_EQ(pvh_bootparams.hdr.ramdisk_size, 0u);
	EXPECT_EQ(pvh_bootparams.ext_ramdisk_image, 0u);
}

using PvhDeathTest = PvhTest;

TEST_F(PvhDeathTest, BadMagicOrMissingMapStops)
{
	set_map(2);
	pvh_start_info.magic = 0x12345678;
	EXPECT_DEATH(xen_prepare_pvh(), "Error: Unexpected magic value \\(0x12345678\\)");
	pvh_start_info.magic = XEN_HVM_START_MAGIC_VALUE;
	pvh_start_info.version = 0; // a non-Xen loader must give a map
	EXPECT_DEATH(xen_prepare_pvh(), "");
}
