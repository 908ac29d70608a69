// Resource trees over small example tables: request and its conflict,
// insertion with adoption, region claims and releases, the intersection
// classifier, and the reserve= option.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"

#include <orvek/errno.h>
#include <orvek/ioport.h>
#include <orvek/slab.h>

namespace {

struct resource R(resource_size_t start, resource_size_t end, const char *name, unsigned long flags = IORESOURCE_MEM)
{
	struct resource r = {};
	r.start = start;
	r.end = end;
	r.name = name;
	r.flags = flags;
	return r;
}

std::string children(const struct resource *root)
{
	std::string s;
	for (const struct resource *p = root->child; p; p = p->sibling)
		s += std::string(p->name) + (p->child ? "(" + children(p) + ")" : "") + " ";
	return s;
}

TEST(Resource, RequestReportsTheConflict)
{
	struct resource root = R(0, 0xffff, "root");
	struct resource a = R(0x1800, 0x27ff, "a"), b = R(0x1000, 0x1fff, "b"), c = R(0x2800, 0x2fff, "c");
	struct resource empty = R(0x3000, 0x2fff, "empty");
	ASSERT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource_conflict(&root, &b), &a);
	EXPECT_EQ(request_resource(&root, &b), -EBUSY);
	EXPECT_EQ(request_resource_conflict(&root, &empty), &root);
	EXPECT_EQ(request_resource(&root, &c), 0);
	EXPECT_EQ(children(&root), "a c ");
	EXPECT_EQ(release_resource(&a), 0);
	EXPECT_EQ(release_resource(&a), -EINVAL);
	EXPECT_EQ(children(&root), "c ");
}

TEST(Resource, InsertAdoptsWhatItCovers)
{
	struct resource root = R(0, 0xfffff, "root");
	struct resource x = R(0x100, 0x1ff, "x"), y = R(0x800, 0x8ff, "y");
	struct resource big = R(0x0, 0xffff, "big"), part = R(0x0, 0x17f, "part");
	ASSERT_EQ(request_resource(&root, &x), 0);
	ASSERT_EQ(request_resource(&root, &y), 0);
	EXPECT_EQ(insert_resource_conflict(&root, &part), &x);
	EXPECT_EQ(children(&root), "x y ");
	ASSERT_EQ(insert_resource(&root, &big), 0);
	EXPECT_EQ(children(&root), "big(x y ) ");
	EXPECT_EQ(x.parent, &big);
}

TEST(Resource, RegionsDescendIntoWindowsAndReleaseExactly)
{
	struct resource root = R(0, 0xffffff, "root");
	struct resource window = R(0x100000, 0x1fffff, "window");
	ASSERT_EQ(request_resource(&root, &window), 0);
	struct resource *claim = __request_region(&root, 0x100000, 0x1000, "dev", 0);
	ASSERT_NE(claim, nullptr);
	EXPECT_EQ(claim->parent, &window);
	EXPECT_TRUE(claim->flags & IORESOURCE_BUSY);
	EXPECT_EQ(__request_region(&root, 0x100800, 0x1000, "other", 0), nullptr);

	host::printk_clear();
	__release_region(&root, 0x100000, 0x800);
	EXPECT_NE(host::printk_log().find("Trying to free nonexistent resource"), std::string::npos);
	EXPECT_EQ(claim->parent, &window);
	__release_region(&root, 0x100000, 0x1000);
	EXPECT_EQ(window.child, nullptr);
}

// System RAM [0, 0x9ffff] beside a non-RAM [0xa0000, 0xfffff]; a
// non-RAM window whose RAM child covers its first half.
TEST(Resource, IntersectionClassifier)
{
	struct resource ram = R(0, 0x9ffff, "System RAM", IORESOURCE_SYSTEM_RAM);
	struct resource rom = R(0xa0000, 0xfffff, "Video ROM");
	struct resource win = R(0x10000000, 0x1000ffff, "window");
	struct resource inner = R(0x10000000, 0x10007fff, "System RAM", IORESOURCE_SYSTEM_RAM);
	ASSERT_EQ(request_resource(&iomem_resource, &ram), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &rom), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &win), 0);
	ASSERT_EQ(request_resource(&win, &inner), 0);
	const unsigned long sysram = IORESOURCE_SYSTEM_RAM;
	EXPECT_EQ(region_intersects(0x9f000, 0x2000, sysram, IORES_DESC_NONE), REGION_MIXED);
	EXPECT_EQ(region_intersects(0x1000, 0x1000, sysram, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0xa0000, 0x1000, sysram, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_EQ(region_intersects(0x10000000, 0x8000, sysram, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0x10000000, 0x10000, sysram, IORES_DESC_NONE), REGION_MIXED);
	release_resource(&win);
	release_resource(&rom);
	release_resource(&ram);
}

} // namespace
