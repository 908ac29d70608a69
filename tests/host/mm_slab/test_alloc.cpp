// Object allocation and free: constructors, alignment, bulk operations
// with a failing slow path, frees from other CPUs, shrinking and the
// page accounting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <orvek/jiffies.h>
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"

namespace {

class SlabAlloc : public testing::Test {
protected:
	void SetUp() override
	{
		slabtest::boot();
		host::set_cpu(0);
	}
};

std::atomic<int> ctor_calls;
void ctor_pattern(void *p)
{
	ctor_calls++;
	memset(p, 0x5c, 40);
}

TEST_F(SlabAlloc, ConstructorStateSurvivesFreeAndReuse)
{
	struct kmem_cache *s = kmem_cache_create("ctor-40", 40, 0, 0, ctor_pattern);
	ASSERT_NE(s, nullptr);
	ctor_calls = 0;
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(ctor_calls.load(), (int)oo_objects(s->oo)) << "every object of a new slab is constructed";
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(p[i], 0x5c);
	kmem_cache_free(s, p);
	unsigned char *q = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(q[i], 0x5c) << "the free pointer lives after the object";
	kmem_cache_free(s, q);
	kmem_cache_destroy(s);
}

TEST_F(SlabAlloc, AlignmentIsHonoured)
{
	for (unsigned int align : {16u, 64u, 256u}) {
		struct kmem_cache *s = kmem_cache_create("aligned", 24, align, 0, nullptr);
		ASSERT_NE(s, nullptr);
		std::vector<void *> v;
		for (int i = 0; i < 100; i++) {
			void *p = kmem_cache_alloc(s, GFP_KERNEL);
			ASSERT_EQ((unsigned long)p % align, 0u) << align;
			v.push_back(p);
		}
		for (void *p : v)
			kmem_cache_free(s, p);
		kmem_cache_destroy(s);
	}
	struct kmem_cache *hw = kmem_cache_create("hw", 100, 0, SLAB_HWCACHE_ALIGN, nullptr);
	EXPECT_EQ(hw->align, 64u);
	kmem_cache_destroy(hw);
}

TEST_F(SlabAlloc, ObjectsOfTwoSlabsComeInDifferentOrders)
{
	struct kmem_cache *s = kmem_cache_create("shuffled", 64, 0, 0, nullptr);
	ASSERT_NE(s->random_seq, nullptr);
	unsigned int n = oo_objects(s->oo);
	std::vector<std::vector<unsigned int>> orders(2);
	std::vector<void *> all;
	for (int k = 0; k < 2; k++) {
		std::set<void *> seen;
		for (unsigned int i = 0; i < n; i++) {
			void *p = kmem_cache_alloc(s, GFP_KERNEL);
			struct slab *slab = virt_to_slab(p);
			orders[k].push_back(obj_to_index(s, slab, p));
			EXPECT_TRUE(seen.insert(p).second);
			all.push_back(p);
		}
		std::set<unsigned int> idx(orders[k].begin(), orders[k].end());
		EXPECT_EQ(idx.size(), n) << "every slot once";
	}
	EXPECT_NE(orders[0], orders[1]);
	for (void *p : all)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(SlabAlloc, BulkAllocationAndFree)
{
	struct kmem_cache *s = kmem_cache_create("bulk", 96, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	void *p[300];
	ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 300, p), 300);
	std::set<void *> distinct(p, p + 300);
	EXPECT_EQ(distinct.size(), 300u);
	for (int i = 0; i < 300; i++)
		memset(p[i], i, 96);
	for (int i = 0; i < 300; i++)
		for (int b = 0; b < 96; b++)
			ASSERT_EQ(((unsigned char *)p[i])[b], (unsigned char)i);
	kmem_cache_free_bulk(s, 300, p);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

TEST_F(SlabAlloc, BulkFreeWithoutCacheTakesLargeBlocks)
{
	void *p[4] = {kmalloc(50, GFP_KERNEL), kmalloc(20000, GFP_KERNEL), kmalloc(700, GFP_KERNEL),
		      kmalloc(50, GFP_KERNEL)};
	unsigned long free_before = slabtest::free_pages();
	kmem_cache_free_bulk(nullptr, 4, p);
	EXPECT_EQ(slabtest::free_pages(), free_before + 8) << "the order-3 block went back";
}

// The slow path fails at object 57: the 56 objects taken are freed again
// and nothing stays allocated.
TEST_F(SlabAlloc, BulkFailureLeavesNothingAllocated)
{
	struct kmem_cache *s = kmem_cache_create("bulk-fail", 4096, 0, 0, nullptr);
	ASSERT_EQ(oo_objects(s->oo), 8u);
	unsigned long free_before = slabtest::free_pages();
	long stat_before = slabtest::slab_unreclaimable();
	void *p[100];
	slabtest::page_fail_after(7);
	EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_NOWARN, 100, p), 0);
	slabtest::page_fail_after(-1);
	EXPECT_EQ(kmem_cache_shrink(s), 0) << "no slab holds an object";
	EXPECT_EQ(slabtest::free_pages(), free_before);
	EXPECT_EQ(slabtest::slab_unreclaimable(), stat_before);
	host::printk_clear();
	kmem_cache_destroy(s);
	EXPECT_EQ(host::printk_log().find("still has objects"), std::string::npos);
}

TEST_F(SlabAlloc, FailedSlabReportsUnlessNowarn)
{
	struct kmem_cache *s = kmem_cache_create("oom", 512, 0, 0, nullptr);
	host::printk_clear();
	jiffies += 100000; // outside any earlier report interval
	slabtest::page_fail_after(0);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(host::printk_log(), "");
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), nullptr);
	slabtest::page_fail_after(-1);
	EXPECT_NE(host::printk_log().find("ZARO: Unable to allocate memory on node -1"), std::string::npos);
	EXPECT_NE(host::printk_log().find("  cache: oom, object size: 512, buffer size: 512"), std::string::npos);
	kmem_cache_destroy(s);
}

// Objects move between CPUs: each thread allocates on its CPU, fills a
// pattern, and another thread on another CPU checks and frees it.
// With bit_lock the slabs' (freelist, counters) pairs change under their
// bit lock instead of the 16-byte compare-and-exchange.
static void cross_cpu_frees(bool bit_lock)
{
	struct kmem_cache *s = kmem_cache_create(bit_lock ? "xcpu-lock" : "xcpu", 72, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	if (bit_lock)
		s->flags &= ~SLAB_CMPXCHG_DOUBLE;
	else
		ASSERT_TRUE(s->flags & SLAB_CMPXCHG_DOUBLE);
	constexpr int threads = 4, rounds = 4000;
	std::vector<std::atomic<void *>> mailbox(threads * 64);
	for (auto &m : mailbox)
		m = nullptr;
	std::atomic<bool> stop{false};
	std::atomic<long> checked{0};
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; t++) {
		pool.emplace_back([&, t] {
			host::set_cpu((unsigned int)t);
			for (int r = 0; r < rounds; r++) {
				unsigned long *o = (unsigned long *)kmem_cache_alloc(s, GFP_KERNEL);
				ASSERT_NE(o, nullptr);
				for (int w = 0; w < 9; w++)
					o[w] = (unsigned long)o ^ (unsigned long)w;
				// Hand it to the next thread's mailbox; take one from ours.
				int slot = ((t + 1) % threads) * 64 + r % 64;
				void *prev = mailbox[slot].exchange(o);
				void *mine = mailbox[t * 64 + r % 64].exchange(nullptr);
				for (void *x : {prev, mine}) {
					if (!x)
						continue;
					unsigned long *q = (unsigned long *)x;
					for (int w = 0; w < 9; w++)
						ASSERT_EQ(q[w], (unsigned long)q ^ (unsigned long)w);
					checked++;
					kmem_cache_free(s, q);
				}
			}
		});
	}
	for (auto &th : pool)
		th.join();
	(void)stop;
	for (auto &m : mailbox)
		if (void *x = m.exchange(nullptr))
			kmem_cache_free(s, x);
	EXPECT_GT(checked.load(), rounds);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

TEST_F(SlabAlloc, CrossCpuFreesKeepObjectsIntact)
{
	cross_cpu_frees(false);
}

TEST_F(SlabAlloc, CrossCpuFreesUnderTheSlabBitLock)
{
	cross_cpu_frees(true);
}

TEST_F(SlabAlloc, ShrinkReturnsEveryPage)
{
	struct kmem_cache *caches[3] = {
		kmem_cache_create("stress-a", 32, 0, 0, nullptr),
		kmem_cache_create("stress-b", 1000, 0, SLAB_RECLAIM_ACCOUNT, nullptr),
		kmem_cache_create("stress-c", 3000, 0, 0, nullptr),
	};
	// Measured once the caches and their own metadata exist.
	unsigned long free_before = slabtest::free_pages();
	long unrecl_before = slabtest::slab_unreclaimable();
	long recl_before = slabtest::slab_reclaimable();
	std::vector<std::pair<struct kmem_cache *, void *>> live;
	for (int i = 0; i < 3000; i++) {
		struct kmem_cache *s = caches[i % 3];
		live.push_back({s, kmem_cache_alloc(s, GFP_KERNEL)});
		if (i % 5 == 4) {
			auto victim = live[(unsigned)i * 7 % live.size()];
			kmem_cache_free(victim.first, victim.second);
			live[(unsigned)i * 7 % live.size()] = live.back();
			live.pop_back();
		}
	}
	EXPECT_LT(slabtest::free_pages(), free_before);
	EXPECT_GT(slabtest::slab_reclaimable(), recl_before);
	for (auto &o : live)
		kmem_cache_free(o.first, o.second);
	for (auto *s : caches)
		EXPECT_EQ(kmem_cache_shrink(s), 0);
	EXPECT_EQ(slabtest::free_pages(), free_before + 0) << "page allocator back to its count";
	EXPECT_EQ(slabtest::slab_unreclaimable(), unrecl_before);
	EXPECT_EQ(slabtest::slab_reclaimable(), recl_before);
	for (auto *s : caches)
		kmem_cache_destroy(s);
}

// Memory initialisation on free and on allocation.
TEST_F(SlabAlloc, InitOnFreeAndOnAlloc)
{
	struct kmem_cache *s = kmem_cache_create("init-free", 64, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	struct kmem_cache *c = kmem_cache_create("init-ctor", 64, 0, SLAB_NO_DEBUG_OPTION, ctor_pattern);
	slab_init_on_free = true;
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	memset(p, 0xee, 64);
	kmem_cache_free(s, p);
	for (unsigned int i = 0; i < 64; i++) {
		if (i >= s->offset && i < s->offset + 8)
			continue; // the free pointer
		ASSERT_EQ(p[i], 0) << i;
	}
	unsigned char *q = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(q, p);
	for (unsigned int i = 0; i < 64; i++)
		ASSERT_EQ(q[i], 0) << "the free-pointer word is wiped on allocation too";
	kmem_cache_free(s, q);
	slab_init_on_free = false;

	slab_init_on_alloc = true;
	unsigned char *r = (unsigned char *)kmem_cache_alloc(c, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(r[0], 0x5c) << "constructed objects are not cleared";
	kmem_cache_free(c, r);
	r = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	memset(r, 0x11, 64);
	kmem_cache_free(s, r);
	r = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(r[0], 0);
	kmem_cache_free(s, r);
	slab_init_on_alloc = false;
	kmem_cache_destroy(c);
	kmem_cache_destroy(s);
}

TEST_F(SlabAlloc, WrongCacheFreesIntoTheRightOne)
{
	struct kmem_cache *a = kmem_cache_create("wrong-a", 80, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	struct kmem_cache *b = kmem_cache_create("wrong-b", 300, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	host::printk_clear();
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	kmem_cache_free(b, p);
	EXPECT_NE(host::printk_log().find("cache_from_obj: Wrong slab cache. wrong-b but object is from wrong-a"),
		  std::string::npos)
		<< host::printk_log();
	EXPECT_EQ(kmem_cache_alloc(a, GFP_KERNEL), p) << "freed into its own cache";
	kmem_cache_free(a, p);
	kmem_cache_destroy(b);
	kmem_cache_destroy(a);
}

// Every page allocation of a cache's life fails in turn: creation either
// fails cleanly or gives a working cache, allocations fail with NULL, and
// everything taken is returned.
TEST_F(SlabAlloc, PageFailureSweep)
{
	for (long n = 0; n < 40; n++) {
		SCOPED_TRACE(n);
		slabtest::page_fail_after(n);
		struct kmem_cache *s = kmem_cache_create("sweep", 2000, 0, SLAB_NO_DEBUG_OPTION, nullptr);
		std::vector<void *> got;
		if (s) {
			for (int i = 0; i < 100; i++) {
				void *p = kmem_cache_alloc(s, GFP_KERNEL | __GFP_NOWARN);
				if (p)
					got.push_back(p);
			}
			void *bulk[50];
			if (kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_NOWARN, 50, bulk) == 50)
				kmem_cache_free_bulk(s, 50, bulk);
		}
		void *big = kmalloc(30000, GFP_KERNEL | __GFP_NOWARN);
		slabtest::page_fail_after(-1);
		kfree(big);
		for (void *p : got)
			kmem_cache_free(s, p);
		if (s) {
			EXPECT_EQ(kmem_cache_shrink(s), 0);
			host::printk_clear();
			kmem_cache_destroy(s);
			EXPECT_EQ(host::printk_log().find("still has objects"), std::string::npos);
		}
	}
}

} // namespace
