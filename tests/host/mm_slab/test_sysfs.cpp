// The attribute files of a cache, its unique directory name and the
// /proc/slabinfo lines.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"
#include "../../../mm/zaro_sysfs.h"

namespace {

class SlabSysfs : public testing::Test {
protected:
	char buf[PAGE_SIZE];
	void SetUp() override
	{
		slabtest::boot();
		host::set_cpu(0);
	}
	std::string show(struct kmem_cache *s, const char *attr)
	{
		const struct slab_attribute *a = slab_attr_find(attr);
		EXPECT_NE(a, nullptr) << attr;
		ssize_t n = slab_attr_show(s, a, buf);
		EXPECT_GE(n, 0) << attr;
		return std::string(buf, n > 0 ? (size_t)n : 0);
	}
	ssize_t store(struct kmem_cache *s, const char *attr, const char *text)
	{
		return slab_attr_store(s, slab_attr_find(attr), text, strlen(text));
	}
};

TEST_F(SlabSysfs, ReadOnlyAttributes)
{
	struct kmem_cache *s = kmem_cache_create("sysfs-a", 100, 0, SLAB_HWCACHE_ALIGN, nullptr);
	struct kmem_cache *t = kmem_cache_create("sysfs-b", 100, 0, SLAB_HWCACHE_ALIGN, nullptr);
	ASSERT_EQ(s, t);
	EXPECT_EQ(show(s, "aliases"), "1\n");
	EXPECT_EQ(show(kmalloc_slab(64, GFP_KERNEL), "aliases"), "0\n");
	EXPECT_EQ(show(s, "object_size"), "100\n");
	EXPECT_EQ(show(s, "slab_size"), "128\n");
	EXPECT_EQ(show(s, "align"), "64\n");
	EXPECT_EQ(show(s, "hwcache_align"), "1\n");
	EXPECT_EQ(show(s, "poison"), "0\n");
	EXPECT_EQ(show(s, "ctor"), "");
	EXPECT_EQ(show(s, "shrink"), "");
	EXPECT_EQ(show(s, "cpu_slabs"), "0\n") << "no CPU holds a slab yet";
	EXPECT_EQ(slab_attr_store(s, slab_attr_find("order"), "1", 1), -EIO);
	kmem_cache_destroy(t);
	kmem_cache_destroy(s);
}

TEST_F(SlabSysfs, ObjectCounts)
{
	struct kmem_cache *s = kmem_cache_create("sysfs-count", 64, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	void *o[12];
	for (auto &p : o)
		p = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(show(s, "cpu_slabs"), "1 N0=1\n");
	unsigned int per_slab = oo_objects(s->oo);
	EXPECT_EQ(show(s, "objects"), std::to_string(per_slab) + " N0=" + std::to_string(per_slab) + "\n")
		<< "free objects of a CPU slab count as used";
	kmem_cache_shrink(s); // flushes the CPU slab to the node list
	EXPECT_EQ(show(s, "objects"), "12 N0=12\n");
	EXPECT_EQ(show(s, "partial"), "1 N0=1\n");
	EXPECT_EQ(show(s, "objects_partial"), "12 N0=12\n");
	EXPECT_EQ(show(s, "slabs"), "1 N0=1\n");
	for (auto &p : o)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(SlabSysfs, WritableAttributes)
{
	struct kmem_cache *s = kmem_cache_create("sysfs-w", 64, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	struct kmem_cache *d = kmem_cache_create("sysfs-debug", 64, 0, SLAB_SANITY_CHECKS | SLAB_RED_ZONE, nullptr);
	const struct {
		struct kmem_cache *s;
		const char *attr, *text;
		ssize_t ret;
		const char *after;
	} cases[] = {
		{s, "min_partial", "abc", -EINVAL, "5\n"},
		{s, "min_partial", "1000000", 7, "1000000\n"},
		{s, "cpu_partial", "30", 2, "30\n"},
		{d, "cpu_partial", "5", -EINVAL, "0\n"},
		{d, "cpu_partial", "0", 1, "0\n"},
		{s, "remote_node_defrag_ratio", "101", -ERANGE, "100\n"},
		{s, "remote_node_defrag_ratio", "40", 2, "40\n"},
		{s, "shrink", "0", -EINVAL, ""},
		{s, "shrink", "1", 1, ""},
		{s, "validate", "1", -EINVAL, ""},
		{d, "validate", "1", 1, ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(store(c.s, c.attr, c.text), c.ret) << c.attr << "=" << c.text;
		EXPECT_EQ(show(c.s, c.attr), c.after) << c.attr << "=" << c.text;
	}
	EXPECT_EQ(s->cpu_partial_slabs, DIV_ROUND_UP(60u, oo_objects(s->oo)));
	EXPECT_EQ(d->cpu_partial_slabs, 0u);
	kmem_cache_destroy(d);
	kmem_cache_destroy(s);
}

TEST_F(SlabSysfs, UniqueIdentifiers)
{
	struct kmem_cache s = {};
	char name[32];
	const struct {
		slab_flags_t flags;
		unsigned int size;
		const char *id;
	} cases[] = {
		{SLAB_RECLAIM_ACCOUNT | SLAB_ACCOUNT, 192, ":aA-0000192"},
		{0, 64, ":0000064"},
		{SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_SANITY_CHECKS, 4096, ":dDF-0004096"},
	};
	for (const auto &c : cases) {
		s.flags = c.flags;
		s.size = c.size;
		ASSERT_EQ(create_unique_id(&s, name, sizeof(name)), 0);
		EXPECT_STREQ(name, c.id);
	}
}

TEST_F(SlabSysfs, SlabinfoLines)
{
	struct kmem_cache *s = kmem_cache_create("slabinfo-t", 1024, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	ASSERT_EQ(oo_order(s->oo), 3u);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_shrink(s);
	slabinfo_show_line(s, true, buf, sizeof(buf));
	std::string text(buf);
	EXPECT_EQ(text.rfind("slabinfo - version: 2.1\n# name            <active_objs> <num_objs> <objsize> "
			     "<objperslab> <pagesperslab> : tunables <limit> <batchcount> <sharedfactor> : slabdata "
			     "<active_slabs> <num_slabs> <sharedavail>\n",
			     0),
		  0u);
	EXPECT_NE(text.find("slabinfo-t             1     32   1024   32    8 : tunables    0    0    0 : slabdata      1      1      0\n"),
		  std::string::npos)
		<< text;
	slabinfo_show_line(s, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf).find("slabinfo - version"), std::string::npos);
	EXPECT_EQ(slabinfo_write("1", 1), -EIO);
	kmem_cache_free(s, o);
	kmem_cache_destroy(s);
}

TEST_F(SlabSysfs, UnreclaimableReport)
{
	host::printk_clear();
	dump_unreclaimable_slab();
	std::string log = host::printk_log();
	EXPECT_EQ(log.rfind("Unreclaimable slab info:\nName                      Used          Total\n", 0), 0u) << log;
	EXPECT_NE(log.find("kmem_cache_node "), std::string::npos);
	EXPECT_EQ(log.find("kmalloc-rcl-"), std::string::npos) << "reclaimable caches are left out";
}

noinline void *alloc_site_a(struct kmem_cache *s)
{
	return kmem_cache_alloc(s, GFP_KERNEL);
}
noinline void *alloc_site_b(struct kmem_cache *s)
{
	return kmem_cache_alloc(s, GFP_KERNEL);
}

TEST_F(SlabSysfs, CallSiteTables)
{
	struct kmem_cache *s = kmem_cache_create("traces", 64, 0, SLAB_STORE_USER, nullptr);
	struct loc_track t;
	ASSERT_EQ(slab_debug_trace_build(s, TRACK_ALLOC, &t), 0);
	slab_debugfs_show_line(&t, 0, buf, sizeof(buf));
	EXPECT_STREQ(buf, "No data\n");
	free_loc_track(&t);

	void *o[4] = {alloc_site_b(s), alloc_site_a(s), alloc_site_a(s), alloc_site_a(s)};
	ASSERT_EQ(slab_debug_trace_build(s, TRACK_ALLOC, &t), 0);
	ASSERT_EQ(t.count, 2u);
	EXPECT_EQ(t.loc[0].count, 3u) << "largest count first";
	EXPECT_EQ(t.loc[1].count, 1u);
	int n = slab_debugfs_show_line(&t, 0, buf, sizeof(buf));
	std::string line(buf, (size_t)n);
	EXPECT_EQ(line.rfind("      3 ", 0), 0u) << line;
	EXPECT_NE(line.find(" age=0 pid="), std::string::npos) << line;
	EXPECT_EQ(line.find(" waste="), std::string::npos);
	EXPECT_EQ(line.back(), '\n');
	EXPECT_EQ(slab_debugfs_show_line(&t, 2, buf, sizeof(buf)), 0);
	free_loc_track(&t);

	for (void *p : o)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

} // namespace
