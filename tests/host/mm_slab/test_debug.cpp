// The zaro_debug option and the debugging checks: red zones, poisoning,
// double frees, validation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/jiffies.h>
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"

namespace {

// Keeps the global option state of one test.
struct DebugOption {
	slab_flags_t flags = zaro_debug;
	char *str = zaro_debug_string;
	bool enabled = zaro_debug_enabled;
	char buf[128];
	explicit DebugOption(const char *text)
	{
		zaro_debug = 0;
		zaro_debug_string = nullptr;
		strcpy(buf, text);
		setup_zaro_debug(buf);
	}
	~DebugOption()
	{
		zaro_debug = flags;
		zaro_debug_string = str;
		zaro_debug_enabled = enabled;
	}
};

constexpr slab_flags_t F = SLAB_SANITY_CHECKS, Z = SLAB_RED_ZONE, P = SLAB_POISON, U = SLAB_STORE_USER,
		       T = SLAB_TRACE, FZPU = F | Z | P | U;

TEST(ZaroDebugOption, Grammar)
{
	const struct {
		const char *option; // the text after "zaro_debug"
		const char *cache;
		slab_flags_t flags;
	} cases[] = {
		{"", "dentry", FZPU},
		{"=", "dentry", FZPU},
		{"=-", "dentry", 0},
		{"=FZ;P,kmalloc-*", "dentry", F | Z},
		{"=FZ;P,kmalloc-*", "kmalloc-64", P},
		{"=FZ;P,kmalloc-*", "kmalloc", F | Z},
		{"=,dentry", "dentry", FZPU},
		{"=,dentry", "inode", 0},
		{"=U,dent", "dentry", 0},
		{"=U,dent", "dent", U},
		{"=U,dent*", "dentry", U},
		{"=fzput", "x", FZPU | T},
		{"=FZ-P", "x", P},
		{"=FXZ", "x", F | Z},
		{"=A", "x", 0},
		{"=U,a,b;Z,c", "b", U},
		{"=U,a,b;Z,c", "c", Z},
		{"=U,a,b;Z,c", "d", 0},
		{"=;;F;;", "x", F},
	};
	for (const auto &c : cases) {
		DebugOption opt(c.option);
		EXPECT_EQ(kmem_cache_flags(64, 0, c.cache), c.flags) << "zaro_debug" << c.option << " for " << c.cache;
		EXPECT_EQ(kmem_cache_flags(64, SLAB_NO_DEBUG_OPTION, c.cache), SLAB_NO_DEBUG_OPTION);
	}
}

TEST(ZaroDebugOption, UnknownLettersAreReportedAndSkipped)
{
	host::printk_clear();
	DebugOption opt("=FXZ");
	EXPECT_NE(host::printk_log().find("zaro_debug option 'X' unknown. skipped"), std::string::npos);
	EXPECT_TRUE(zaro_debug_enabled);
}

TEST(ZaroDebugOption, ListsKeepGlobalFlagsAndUntrackedDropsU)
{
	DebugOption opt("");
	EXPECT_EQ(kmem_cache_flags(64, SLAB_UNTRACKED, "x"), SLAB_UNTRACKED | F | Z | P);
	DebugOption off("=-");
	EXPECT_FALSE(zaro_debug_enabled);
}

class ZaroDebug : public testing::Test {
protected:
	void SetUp() override
	{
		slabtest::boot();
		host::printk_clear();
	}
	bool logged(const char *text) { return host::printk_log().find(text) != std::string::npos; }
};

TEST_F(ZaroDebug, RightRedzoneOverwriteIsReportedAndRestored)
{
	struct kmem_cache *s = kmem_cache_create("rz-100", 100, 0, SLAB_RED_ZONE | SLAB_SANITY_CHECKS, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[100], REDZONE_LIVE_BYTE);
	p[100] = 0x42;
	kmem_cache_free(s, p);
	EXPECT_TRUE(logged("BUG rz-100 (Not tainted): Right Redzone overwritten")) << host::printk_log();
	EXPECT_TRUE(logged(". First byte 0x42 instead of 0xcc"));
	EXPECT_TRUE(logged("FIX rz-100: Restoring Right Redzone 0x"));
	EXPECT_TRUE(logged("FIX rz-100: Object at 0x")) << "the failed free is refused";
	EXPECT_EQ(p[100], REDZONE_LIVE_BYTE) << "byte restored";

	// Refused: the object is still allocated; a clean free succeeds.
	host::printk_clear();
	kmem_cache_free(s, p);
	EXPECT_FALSE(logged("BUG")) << host::printk_log();
	kmem_cache_destroy(s);
	EXPECT_FALSE(logged("still has objects"));
}

TEST_F(ZaroDebug, DoubleFreeIsRefused)
{
	struct kmem_cache *s = kmem_cache_create("df", 64, 0, SLAB_SANITY_CHECKS | SLAB_STORE_USER, nullptr);
	ASSERT_NE(s, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_FALSE(logged("BUG"));
	kmem_cache_free(s, p);
	EXPECT_TRUE(logged("BUG df (Not tainted): Object already free")) << host::printk_log();
	EXPECT_TRUE(logged("not freed"));
	EXPECT_TRUE(logged("Allocated in ")) << "tracking printed";
	EXPECT_TRUE(logged("Freed in "));
	void *r = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(r, p) << "the object went back to the freelist once only";
	void *t = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(t, p);
	kmem_cache_free(s, r);
	kmem_cache_free(s, q);
	kmem_cache_free(s, t);
	EXPECT_EQ(validate_slab_cache(s), 1);
	kmem_cache_destroy(s);
}

TEST_F(ZaroDebug, PoisonCatchesUseAfterFree)
{
	struct kmem_cache *s = kmem_cache_create("poison", 48, 0, SLAB_POISON | SLAB_SANITY_CHECKS | SLAB_RED_ZONE, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_EQ(p[0], POISON_FREE_BYTE);
	EXPECT_EQ(p[47], POISON_END_BYTE);
	p[10] = 1; // write after free
	EXPECT_EQ(validate_slab_cache(s), 1);
	EXPECT_TRUE(logged("Poison overwritten")) << host::printk_log();
	host::printk_clear();
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_FALSE(logged("BUG")) << "repaired by the report";
	kmem_cache_free(s, q);
	kmem_cache_destroy(s);
}

TEST_F(ZaroDebug, DestroyWithLiveObjectsWarnsAndKeepsTheCache)
{
	struct kmem_cache *s = kmem_cache_create("live", 200, 0, SLAB_STORE_USER, nullptr);
	ASSERT_NE(s, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_destroy(s);
	EXPECT_TRUE(logged("Objects remaining in live on __kmem_cache_shutdown()")) << host::printk_log();
	EXPECT_TRUE(logged("Slab cache still has objects"));
	EXPECT_EQ(s->refcount, 1);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(q, nullptr) << "the cache still works";
	kmem_cache_free(s, q);
	kmem_cache_free(s, p);
	host::printk_clear();
	kmem_cache_destroy(s);
	EXPECT_FALSE(logged("still has objects"));
}

TEST_F(ZaroDebug, DumpObjectDescribesSlabObjects)
{
	struct kmem_cache *s = kmem_cache_create("dump-64", 64, 0, SLAB_STORE_USER, nullptr);
	char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
	host::printk_clear();
	EXPECT_TRUE(kmem_dump_obj(p + 40));
	EXPECT_NE(host::printk_log().find(" slab dump-64 start "), std::string::npos) << host::printk_log();
	EXPECT_NE(host::printk_log().find(" pointer offset 40 allocated at "), std::string::npos);
	host::printk_clear();
	EXPECT_FALSE(kmem_dump_obj((void *)100));
	int local;
	EXPECT_FALSE(kmem_dump_obj(&local));
	EXPECT_EQ(host::printk_log(), "");
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(ZaroDebug, SlabErrorMessagesAreCut)
{
	struct kmem_cache *s = kmem_cache_create("cut", 64, 0, SLAB_RED_ZONE, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	std::string longer(150, 'x');
	slab_err(s, virt_to_slab(p), "%s", longer.c_str());
	std::string log = host::printk_log();
	EXPECT_NE(log.find("BUG cut (Not tainted): " + std::string(99, 'x') + "\n"), std::string::npos) << log;
	EXPECT_NE(log.find("Slab 0x"), std::string::npos);
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(ZaroDebug, FailureReportsAreRateLimited)
{
	struct kmem_cache *s = kmem_cache_create("oom-rate", 700, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	host::printk_clear();
	jiffies += 100000; // a fresh interval
	slabtest::page_fail_after(0);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), nullptr);
	slabtest::page_fail_after(-1);
	std::string log = host::printk_log();
	size_t n = 0;
	for (size_t at = 0; (at = log.find("ZARO: Unable to allocate memory", at)) != std::string::npos; at++)
		n++;
	EXPECT_EQ(n, 10u) << "the eleventh report within 5000 jiffies is suppressed";
	kmem_cache_destroy(s);
}

// Letter O: debug metadata that would raise the page order is dropped.
TEST_F(ZaroDebug, HigherOrderDebugCanBeDisabled)
{
	bool saved = disable_higher_order_debug;
	disable_higher_order_debug = true;
	struct kmem_cache *big = kmem_cache_create("o-4096", 4096, 0, SLAB_RED_ZONE | SLAB_STORE_USER, nullptr);
	EXPECT_FALSE(big->flags & (SLAB_RED_ZONE | SLAB_STORE_USER));
	EXPECT_EQ(big->size, 4096u);
	struct kmem_cache *small = kmem_cache_create("o-100", 100, 0, SLAB_RED_ZONE, nullptr);
	EXPECT_TRUE(small->flags & SLAB_RED_ZONE) << "the order stays 0";
	disable_higher_order_debug = saved;
	kmem_cache_destroy(small);
	kmem_cache_destroy(big);
}

} // namespace
