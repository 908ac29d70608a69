// Zone sizing on synthetic memory maps: zone ranges, "kernelcore" and
// "movablecore", memoryless nodes, the page map and zonelists.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernel_names.h"
#include "machine.h"

#include <orvek/mm.h>

#include "../../../mm/internal.h"

#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))

namespace {

constexpr unsigned long MiB = 256; // pages
constexpr unsigned long GiB = 1024 * MiB;
constexpr unsigned long kDma = 16 * MiB, kDma32 = 4 * GiB;

class ZoneSizing : public ::testing::Test {
protected:
	void TearDown() override { fake::reset(); }
	struct zone *zone(int nid, int type) { return &NODE_DATA(nid)->node_zones[type]; }
	void boot(const std::vector<fake::Range> &r, const std::vector<int> &online = {0})
	{
		unsigned long end = 0;
		for (const auto &x : r)
			end = (x.end > end ? x.end : end);
		host::printk_clear();
		fake::boot(r, kDma, kDma32, (end > kDma32 ? end : kDma32), false, online);
	}
	void set_option(int (*parse)(char *), const char *value)
	{
		std::string v = value;
		ASSERT_EQ(parse(v.data()), 0);
	}
};

TEST_F(ZoneSizing, SmallMachineHasNoNormalZone)
{
	boot({{1, 0x9f, 0}, {0x100, 128 * MiB - 32, 0}});
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Zone ranges:\n  DMA      [mem 0x0000000000001000-0x0000000000ffffff]\n"), std::string::npos)
		<< log;
	EXPECT_NE(log.find("  DMA32    [mem 0x0000000001000000-0x00000000ffffffff]\n"), std::string::npos);
	EXPECT_NE(log.find("  Normal   empty\n"), std::string::npos);
	EXPECT_NE(log.find("Movable zone start for each node\nEarly memory node ranges\n"), std::string::npos);
	EXPECT_EQ(zone(0, ZONE_DMA)->zone_start_pfn, 1u);
	EXPECT_EQ(zone(0, ZONE_DMA)->spanned_pages, kDma - 1);
	EXPECT_EQ(zone(0, ZONE_DMA)->present_pages, (0x9fUL - 1) + (kDma - 0x100));
	EXPECT_EQ(zone(0, ZONE_DMA32)->spanned_pages, 128 * MiB - 32 - kDma);
	EXPECT_EQ(zone(0, ZONE_NORMAL)->spanned_pages, 0u);
	EXPECT_EQ(zone(0, ZONE_MOVABLE)->spanned_pages, 0u);
	for (unsigned long pfn : zone_movable_pfn)
		ASSERT_EQ(pfn, 0u);
	// The hole below 0x100 and the tail of the last section are
	// reserved records in their zones.
	EXPECT_TRUE(PageReserved(pfn_to_page(0xa0)));
	EXPECT_EQ(page_zonenum(pfn_to_page(0xa0)), ZONE_DMA);
	EXPECT_FALSE(PageReserved(pfn_to_page(0x100)));
	EXPECT_TRUE(PageReserved(pfn_to_page(128 * MiB - 1)));
	EXPECT_EQ(page_zonenum(pfn_to_page(128 * MiB - 1)), ZONE_DMA32);
	EXPECT_NE(log.find("On node 0, zone DMA: 97 pages in unavailable ranges"), std::string::npos) << log;
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(0x200)), MIGRATE_MOVABLE);
}

TEST_F(ZoneSizing, LargeMachineHasDma32AndNormal)
{
	boot({{1, 0x9f, 0}, {0x100, 3 * GiB, 0}, {4 * GiB, 4 * GiB + 256 * MiB, 0}});
	EXPECT_EQ(zone(0, ZONE_NORMAL)->zone_start_pfn, kDma32);
	EXPECT_EQ(zone(0, ZONE_NORMAL)->spanned_pages, 256 * MiB);
	EXPECT_EQ(zone(0, ZONE_DMA32)->present_pages, 3 * GiB - kDma);
	EXPECT_EQ(zone(0, ZONE_DMA32)->spanned_pages, kDma32 - kDma);
	EXPECT_TRUE(node_state(0, N_NORMAL_MEMORY));
	EXPECT_TRUE(node_state(0, N_MEMORY));
}

TEST_F(ZoneSizing, MovablecoreTakesTheTopOfTheNode)
{
	set_option(cmdline_parse_movablecore, "100M");
	boot({{0x100, GiB, 0}, {4 * GiB, 4 * GiB + 512 * MiB, 0}});
	unsigned long movable = roundup(100 * MiB, 1024UL);
	struct zone *m = zone(0, ZONE_MOVABLE);
	EXPECT_GE(m->spanned_pages, movable);
	EXPECT_EQ(m->zone_start_pfn % 1024, 0u);
	EXPECT_EQ(zone_end_pfn(m), 4 * GiB + 512 * MiB);
	EXPECT_EQ(zone_end_pfn(zone(0, ZONE_NORMAL)), m->zone_start_pfn);
	EXPECT_EQ(zone_movable_pfn[0], m->zone_start_pfn);
}

TEST_F(ZoneSizing, KernelcorePercentSpreadsOverNodes)
{
	set_option(cmdline_parse_kernelcore, "50%");
	// Node 0 is small: it gives all of its memory to the kernel and the
	// rest of the kernel share goes to node 1.
	boot({{0x100, 512 * MiB, 0}, {512 * MiB, 3 * GiB, 1}}, {0, 1});
	unsigned long total = 3 * GiB - 0x100;
	unsigned long kernel = 0;
	for (int nid = 0; nid < 2; nid++)
		for (int t = 0; t < MAX_NR_ZONES; t++)
			if (t != ZONE_MOVABLE)
				kernel += zone(nid, t)->present_pages;
	EXPECT_NEAR((double)kernel, (double)total / 2, 2048.0);
	EXPECT_EQ(zone(0, ZONE_MOVABLE)->present_pages, 0u);
	EXPECT_GT(zone(1, ZONE_MOVABLE)->present_pages, 0u);
	EXPECT_EQ(zone_movable_pfn[1] % 1024, 0u);
}

TEST_F(ZoneSizing, OversizedKernelcoreMeansNoMovableZone)
{
	set_option(cmdline_parse_kernelcore, "64G");
	boot({{0x100, 2 * GiB, 0}});
	EXPECT_EQ(zone(0, ZONE_MOVABLE)->spanned_pages, 0u);
	EXPECT_EQ(zone_movable_pfn[0], 0u);
}

TEST_F(ZoneSizing, OptionParsing)
{
	std::string none;
	EXPECT_EQ(cmdline_parse_kernelcore(nullptr), -EINVAL);
	set_option(cmdline_parse_kernelcore, "mirror");
	EXPECT_TRUE(mirrored_kernelcore);
	set_option(cmdline_parse_movablecore, "25%");
	EXPECT_EQ(required_movablecore_percent, 25u);
	set_option(cmdline_parse_movablecore, "1G");
	EXPECT_EQ(required_movablecore, GiB);
	EXPECT_EQ(required_movablecore_percent, 0u);
}

TEST_F(ZoneSizing, MemorylessNodeWithoutRecordIsSkippedByZonelists)
{
	// Node 1 is possible but offline and its record cannot be allocated:
	// free_area_init reports and skips it, and the zonelist rebuild must
	// not read the missing record.
	host::printk_clear();
	fake::boot({{0x100, 256 * MiB, 0}}, kDma, kDma32, kDma32, false, {0}, {1}, true);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Initializing node 1 as memoryless\n"), std::string::npos);
	EXPECT_NE(log.find("Cannot allocate "), std::string::npos);
	EXPECT_EQ(NODE_DATA(1), nullptr);
	build_all_zonelists(nullptr);
	log = host::printk_log();
	EXPECT_NE(log.find("Fallback order for Node 0: 0 \n"), std::string::npos) << log;
	EXPECT_NE(log.find("Built 1 zonelists, mobility grouping on.  Total pages: "), std::string::npos);
	struct zoneref *z = NODE_DATA(0)->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
	EXPECT_EQ(z[0].zone, zone(0, ZONE_DMA32));
	EXPECT_EQ(z[1].zone, zone(0, ZONE_DMA));
	EXPECT_EQ(z[2].zone, nullptr);
}

TEST_F(ZoneSizing, MemorylessNodeWithRecordComesFirstInItsOwnOrder)
{
	fake::boot({{0x100, 256 * MiB, 0}}, kDma, kDma32, kDma32, false, {0}, {1}, false);
	ASSERT_NE(NODE_DATA(1), nullptr);
	host::printk_clear();
	build_all_zonelists(nullptr);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Fallback order for Node 1: 1 0 \n"), std::string::npos) << log;
	EXPECT_EQ(NODE_DATA(1)->node_zonelists[ZONELIST_FALLBACK]._zonerefs[0].zone, zone(0, ZONE_DMA32));
	EXPECT_EQ(NODE_DATA(1)->node_zonelists[ZONELIST_NOFALLBACK]._zonerefs[0].zone, nullptr);
}

} // namespace
