// Delay-loop calibration on a simulated clock, root-device naming and the
// root mount's data page, the ROM probe and BIOS areas over a fake low
// memory, the low-memory corruption check, and the resource tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <arch/e820.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/ioport.h>
#include <orvek/root_dev.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include "../../../arch/x86/kernel/check.h"
#include "../../../arch/x86/kernel/probe_roms.h"
#include "../../../init/calibrate.h"
#include "../../../init/do_mounts.h"

extern "C" unsigned long page_offset_base;

namespace {

// A clock whose time advances with every look at it: the delay timer
// counts tsc_per_ns per nanosecond, the tick comes every millisecond and
// one delay-loop iteration takes ns_per_loop.
struct Sim {
	double t = 0;
	double tsc_per_ns = 2.0;
	double ns_per_loop = 0.5;
	bool has_timer = true;
} sim;

int sim_read_timer(unsigned long *v)
{
	if (!sim.has_timer)
		return -1;
	sim.t += 7;
	*v = (unsigned long)(sim.t * sim.tsc_per_ns);
	return 0;
}

unsigned long sim_jiffies(void)
{
	sim.t += 3;
	return (unsigned long)(sim.t / 1e6);
}

void sim_delay(unsigned long loops)
{
	sim.t += loops * sim.ns_per_loop;
}

unsigned long sim_known(void)
{
	return 0;
}

const struct calibrate_clock sim_clock = {sim_read_timer, sim_jiffies, sim_delay, sim_known};

TEST(Calibrate, ChoiceOfValueAndMessages)
{
	host::printk_clear();
	preset_lpj = 4000000;
	calibrate_delay_on(&sim_clock, 0);
	EXPECT_EQ(host::printk_log(), "Calibrating delay loop (skipped) preset value.. 8000.00 BogoMIPS (lpj=4000000)\n");
	EXPECT_EQ(loops_per_jiffy, 4000000u);

	// Later calibrations store their result without messages.
	preset_lpj = 0;
	host::printk_clear();
	calibrate_delay_on(&sim_clock, 1);
	EXPECT_EQ(host::printk_log(), "");
	EXPECT_NEAR((double)loops_per_jiffy, 2e6, 2e6 * 0.01);  // timer cycles per tick

	sim.has_timer = false;
	calibrate_delay_on(&sim_clock, 2);
	EXPECT_NEAR((double)loops_per_jiffy, 2e6, 2e6 * 0.02);  // converged to 1 ms / 0.5 ns

	sim.ns_per_loop = 0.001;  // far faster than the first trials: the loop widens its steps
	calibrate_delay_on(&sim_clock, 3);
	EXPECT_NEAR((double)loops_per_jiffy, 1e9, 1e9 * 0.02);

	// A processor calibrated before keeps its value.
	calibrate_delay_on(&sim_clock, 0);
	EXPECT_EQ(loops_per_jiffy, 4000000u);
}

TEST(RootDevice, NameToDevT)
{
	dbl::reset();
	dbl::devices = {{"sda", MKDEV(8, 0)}, {"nvme0n1", MKDEV(259, 0)}, {"md0", MKDEV(9, 0)}, {"cciss!c0d0", MKDEV(104, 0)}};
	struct Case {
		const char *name;
		dev_t dev;
	} cases[] = {
		{"/dev/nfs", MKDEV(0, 255)},
		{"/dev/cifs", MKDEV(0, 254)},
		{"/dev/ram", MKDEV(1, 0)},
		{"/dev/sda", MKDEV(8, 0)},
		{"/dev/sda1", MKDEV(8, 1)},
		{"/dev/nvme0n1p2", MKDEV(259, 2)},
		{"/dev/md0p1", MKDEV(9, 1)},
		{"/dev/cciss/c0d0", MKDEV(104, 0)},
		{"/dev/sda0", 0},
		{"/dev/1", 0},
		{"/dev/sdb1", 0},
		{"/dev/0123456789012345678901234567890123", 0},
		{"8:1", MKDEV(8, 1)},
		{"8:1:3", MKDEV(8, 1)},
		{"801", MKDEV(8, 1)},
		{"8:1x", 0},
		{"4096:0", 0},
		{"zz", 0},
		{"", 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(name_to_dev_t(c.name), c.dev) << c.name;
}

TEST(RootDevice, PartitionUuidAndLabel)
{
	dbl::reset();
	host::printk_clear();
	EXPECT_EQ(name_to_dev_t("PARTUUID=abcd"), 0x800001u);
	EXPECT_EQ(name_to_dev_t("PARTUUID=abcd/PARTNROFF=-1"), 0x800001u);
	EXPECT_EQ(dbl::calls, (std::vector<std::string>{"partuuid abcd 0 0", "partuuid abcd -1 1"}));
	EXPECT_EQ(name_to_dev_t("PARTUUID=abcd/PARTNROFF=x"), 0u);
	EXPECT_EQ(name_to_dev_t("PARTUUID=abcd/PARTNROFF=1x"), 0u);
	EXPECT_EQ(name_to_dev_t("PARTUUID="), 0u);
	EXPECT_EQ(dbl::calls.size(), 2u);
	EXPECT_NE(host::printk_log().find("Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]"), std::string::npos);
	name_to_dev_t("PARTLABEL=root");
	EXPECT_EQ(dbl::calls.back(), "partlabel root");
}

// Mount data as long as a page must still reach the mount terminated.
TEST(RootDevice, MountDataPageStaysTerminated)
{
	for (size_t len : {size_t(10), size_t(4095), size_t(4096), size_t(5000)}) {
		dbl::reset();
		std::string data(len, 'o');
		EXPECT_EQ(do_mount_root("/dev/root", "ext4", 0, data.c_str()), 0) << len;
		EXPECT_TRUE(dbl::mount_data_terminated) << len;
		EXPECT_EQ(dbl::mount_data, data.substr(0, 4095)) << len;
	}
	dbl::reset();
	dbl::mount_result = -EINVAL;
	EXPECT_EQ(do_mount_root("/dev/root", "ext4", 0, nullptr), -EINVAL);
	EXPECT_EQ(dbl::calls, std::vector<std::string>{"mount /dev/root /root ext4"});
}

// A fake first megabyte; reads inside [bad_start, bad_end) fault.
std::vector<unsigned char> lowmem(0x100000);
unsigned long bad_start, bad_end;

} // namespace

// Fault-tolerant reads of the fake low memory.
extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	unsigned long phys = (unsigned long)src - page_offset_base;
	if (phys + size > lowmem.size() || (phys < bad_end && phys + size > bad_start))
		return -EFAULT;
	memcpy(dst, src, size);
	return 0;
}

namespace {

void put_rom(unsigned long at, unsigned blocks, bool good_sum, unsigned long fill_len = 0)
{
	unsigned long len = fill_len ? fill_len : blocks * 512UL;
	for (unsigned long i = 0; i < len; i++)
		lowmem[at + i] = (unsigned char)(i * 7 + 1);
	lowmem[at] = 0x55;
	lowmem[at + 1] = 0xaa;
	lowmem[at + 2] = (unsigned char)blocks;
	unsigned char sum = 0;
	for (unsigned long i = 0; i < len - 1; i++)
		sum += lowmem[at + i];
	lowmem[at + len - 1] = (unsigned char)(-sum + (good_sum ? 0 : 1));
}

class LowMemory : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::fill(lowmem.begin(), lowmem.end(), 0);
		page_offset_base = (unsigned long)lowmem.data();
		bad_start = bad_end = 0;
		reset_rom_resources();
		iomem_resource.child = nullptr;
		ioport_resource.child = nullptr;
		dbl::reset();
		host::printk_clear();
	}
};

std::string claimed()
{
	std::string s;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling) {
		char b[80];
		snprintf(b, sizeof(b), "%s %lx-%lx;", r->name, (unsigned long)r->start, (unsigned long)r->end);
		s += b;
	}
	return s;
}

TEST_F(LowMemory, ProbeRoms)
{
	put_rom(0xc0000, 32, true);	   // video, 16 KiB
	put_rom(0xc8000, 16, true);	   // adapter, 8 KiB
	put_rom(0xcc000, 4, false);	   // bad checksum: skipped
	put_rom(0xdf800, 8, true);	   // would cross 0xe0000: skipped
	put_rom(0xe0000, 1, true, 0x10000); // extension ROM, summed over 64 KiB
	probe_roms();
	EXPECT_EQ(claimed(), "Video ROM c0000-c3fff;Adapter ROM c8000-c9fff;Extension ROM e0000-effff;"
			     "System ROM f0000-fffff;");
}

TEST_F(LowMemory, VideoRomWithBadChecksumKeepsDefaultEnd)
{
	put_rom(0xc0000, 32, false);
	put_rom(0xc8000, 4, true);
	bad_start = 0xd0000;  // unreadable: no ROM there
	bad_end = 0xd8000;
	probe_roms();
	EXPECT_EQ(claimed(), "Video ROM c0000-c7fff;Adapter ROM c8000-c87ff;System ROM f0000-fffff;");
}

TEST_F(LowMemory, BiosRegions)
{
	struct Case {
		u16 ebda_seg, base_kb;
		unsigned long start;
	} cases[] = {
		{0x9fc0, 639, 0x9f000}, {0x8000, 640, 0x80000}, {0x1000, 100, 0x9f000}, {0, 0, 0x9f000}, {0x9000, 0x260, 0x90000},
	};
	for (auto &c : cases) {
		memcpy(&lowmem[0x40e], &c.ebda_seg, 2);
		memcpy(&lowmem[0x413], &c.base_kb, 2);
		EXPECT_EQ(bios_regions_start(), c.start) << c.ebda_seg << " " << c.base_kb;
	}
}

TEST_F(LowMemory, WindowClipping)
{
	struct Case {
		u64 start, end, new_start, new_end;
	} cases[] = {
		{0xc0000000, 0xffffffff, 0xc0000000, 0xffdfffff},
		{0xfff00000, 0x1ffffffffULL, 0x100000000ULL, 0x1ffffffffULL},
		{0x80000000, 0x8fffffff, 0x80000000, 0x8fffffff},
	};
	for (auto &c : cases) {
		struct resource r = {c.start, c.end, "w", IORESOURCE_MEM};
		arch_remove_reservations(&r);
		EXPECT_EQ(r.start, c.new_start);
		EXPECT_EQ(r.end, c.new_end);
	}
	// I/O windows are left alone.
	struct resource io = {0xfff00000, 0xffffffff, "io", IORESOURCE_IO};
	arch_remove_reservations(&io);
	EXPECT_EQ(io.start, 0xfff00000u);

	// E820 entries are cut out too, the larger side surviving.
	static struct e820_table table;
	table.nr_entries = 1;
	table.entries[0] = {0x80000000, 0x1000000, E820_TYPE_RESERVED};
	e820_table = &table;
	struct resource w = {0x7f000000, 0x8fffffff, "w", IORESOURCE_MEM};
	arch_remove_reservations(&w);
	e820_table = nullptr;
	EXPECT_EQ(w.start, 0x81000000u);
	EXPECT_EQ(w.end, 0x8fffffffu);
	EXPECT_NE(host::printk_log().find("clipped [mem 0x7f000000-0x8fffffff] to [mem 0x81000000-0x8fffffff]"),
		  std::string::npos);
}

TEST_F(LowMemory, CorruptionCheck)
{
	struct Case {
		int enabled;
		unsigned size;
		std::vector<std::pair<u64, u64>> free;
		std::vector<std::pair<u64, u64>> areas;
	} cases[] = {
		{-1, 5000, {{0x0, 0x9f000}}, {{0x1000, 0x1000}}},
		{-1, 0, {{0x0, 0x9f000}}, {}},
		{0, 65536, {{0x0, 0x9f000}}, {}},
		{1, 65536, {{0x800, 0x3800}, {0x5000, 0x5000}, {0x6100, 0x20000}}, {{0x1000, 0x2000}, {0x7000, 0x9000}}},
	};
	for (auto &c : cases) {
		dbl::free_ranges = c.free;
		corruption_check_reset(c.enabled, c.size, 60);
		setup_bios_corruption_check();
		u64 addr[8], size[8];
		int n = corruption_check_areas(addr, size, 8);
		ASSERT_EQ(n, (int)c.areas.size());
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(addr[i], c.areas[i].first);
			EXPECT_EQ(size[i], c.areas[i].second);
		}
	}

	// A corrupted word is reported and cleared; the warning comes once.
	dbl::free_ranges = {{0x0, 0x9f000}};
	corruption_check_reset(1, 0x4000, 60);
	setup_bios_corruption_check();
	host::printk_clear();
	u64 word = 0xdeadbeef;
	memcpy(&lowmem[0x2008], &word, 8);
	check_for_bios_corruption();
	std::string log = host::printk_log();
	EXPECT_NE(log.find("check: Corrupted low memory at"), std::string::npos);
	EXPECT_NE(log.find("(2008 phys) = deadbeef"), std::string::npos);
	EXPECT_NE(log.find("Memory corruption detected in low memory"), std::string::npos);
	memcpy(&word, &lowmem[0x2008], 8);
	EXPECT_EQ(word, 0u);
	host::printk_clear();
	lowmem[0x3000] = 1;
	check_for_bios_corruption();
	log = host::printk_log();
	EXPECT_NE(log.find("(3000 phys) = 00000001"), std::string::npos);
	EXPECT_EQ(log.find("Memory corruption detected"), std::string::npos);
}

// The resource tree.
struct resource mk(u64 s, u64 e, const char *name = "r")
{
	struct resource r = {s, e, name, IORESOURCE_MEM};
	return r;
}

TEST(ResourceTree, RequestAndInsert)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0x1800, 0x27ff), b = mk(0x1000, 0x1fff), bad = mk(0x3000, 0x2fff);
	EXPECT_EQ(request_resource_conflict(&root, &a), nullptr);
	EXPECT_EQ(request_resource_conflict(&root, &b), &a);
	EXPECT_EQ(request_resource_conflict(&root, &bad), &root);

	struct resource root2 = mk(0, 0xfffff, "root2");
	struct resource c1 = mk(0x100, 0x1ff), c2 = mk(0x800, 0x8ff), big = mk(0x0, 0xffff), part = mk(0x0, 0x17f);
	request_resource(&root2, &c1);
	request_resource(&root2, &c2);
	EXPECT_EQ(insert_resource_conflict(&root2, &part), &c1);
	EXPECT_EQ(root2.child, &c1);
	EXPECT_EQ(insert_resource(&root2, &big), 0);
	EXPECT_EQ(root2.child, &big);
	EXPECT_EQ(big.child, &c1);
	EXPECT_EQ(c1.sibling, &c2);
	EXPECT_EQ(c2.parent, &big);
	EXPECT_EQ(release_resource(&big), 0);
	EXPECT_EQ(root2.child, nullptr);
}

TEST(ResourceTree, RegionsAndAllocation)
{
	host::printk_clear();
	struct resource root = mk(0, 0xffff, "root");
	struct resource bridge = mk(0x1000, 0x1fff, "bridge");
	request_resource(&root, &bridge);
	struct resource *claim = __request_region(&root, 0x1100, 0x10, "dev", 0);
	ASSERT_NE(claim, nullptr);
	EXPECT_EQ(claim->parent, &bridge);
	EXPECT_TRUE(claim->flags & IORESOURCE_BUSY);
	EXPECT_EQ(__request_region(&root, 0x1108, 0x4, "dev2", 0), nullptr);
	__release_region(&root, 0x1100, 0x8);
	EXPECT_NE(host::printk_log().find("Trying to free nonexistent resource"), std::string::npos);
	EXPECT_EQ(bridge.child, claim);
	__release_region(&root, 0x1100, 0x10);
	EXPECT_EQ(bridge.child, nullptr);

	struct resource n = mk(0, 0, "new");
	EXPECT_EQ(allocate_resource(&root, &n, 0x100, 0, 0xffff, 0x1000, nullptr, nullptr), 0);
	EXPECT_EQ(n.start, 0x0u);
	struct resource m = mk(0, 0, "new2");
	EXPECT_EQ(allocate_resource(&root, &m, 0x100, 0x800, 0xffff, 0x1000, nullptr, nullptr), 0);
	EXPECT_EQ(m.start, 0x2000u);  // past the bridge
	EXPECT_EQ(adjust_resource(&m, 0x2000, 0x200), 0);
	EXPECT_EQ(adjust_resource(&m, 0x1f00, 0x200), -EBUSY);
	struct resource huge = mk(0, 0, "huge");
	EXPECT_EQ(allocate_resource(&root, &huge, 0x20000, 0, 0xffff, 1, nullptr, nullptr), -EBUSY);
}

} // namespace

#include "../../../arch/x86/kernel/bootflag.h"

namespace {

TEST(BootFlag, RepairedValues)
{
	struct Case {
		u8 read, written;
		bool warned;
	} cases[] = {
		{0x03, 0x01, true},  // PNPOS and BOOTING with even parity
		{0x01, 0x01, false},
		{0x83, 0x01, false}, // valid, BOOTING answered
		{0x79, 0x01, true},  // reserved bits
		{0x00, 0x80, true},
		{0x05, 0x01, true},  // DIAG with even parity
	};
	for (auto &c : cases) {
		host::printk_clear();
		EXPECT_EQ(sbf_repair(c.read), c.written) << (int)c.read;
		EXPECT_EQ(host::printk_log().find("was invalid") != std::string::npos, c.warned) << (int)c.read;
	}
}

} // namespace
