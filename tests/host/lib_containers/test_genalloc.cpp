// Allocator pools: units, placements, owners, physical addresses, managed
// pools, and concurrent allocators that must never overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/genalloc.h>

namespace {

// Pools hand out addresses only; a fake address space keeps it clear that
// nothing is dereferenced.
constexpr unsigned long kBase = 0x100000;

struct Pool {
	struct gen_pool *p;
	explicit Pool(int order) : p(gen_pool_create(order, -1)) {}
	~Pool() { gen_pool_destroy(p); }
};

TEST(Genalloc, UnitsAndAvail)
{
	Pool pool(5);
	ASSERT_NE(pool.p, nullptr);
	int owner_tag;
	ASSERT_EQ(gen_pool_add_owner(pool.p, kBase, 0x9000, 1024, -1, &owner_tag), 0);
	EXPECT_EQ(gen_pool_size(pool.p), 1024u);
	EXPECT_EQ(gen_pool_avail(pool.p), 1024u);

	void *owner = nullptr;
	unsigned long a = gen_pool_alloc_owner(pool.p, 1, &owner);
	EXPECT_EQ(a, kBase);
	EXPECT_EQ(owner, &owner_tag);
	EXPECT_EQ(gen_pool_avail(pool.p), 1024u - 32);
	unsigned long b = gen_pool_alloc(pool.p, 33);
	EXPECT_EQ(b, kBase + 32);
	EXPECT_EQ(gen_pool_avail(pool.p), 1024u - 32 - 64);
	EXPECT_EQ(gen_pool_alloc(pool.p, 0), 0UL);

	EXPECT_EQ(gen_pool_virt_to_phys(pool.p, b + 3), 0x9000u + 35);
	EXPECT_EQ(gen_pool_virt_to_phys(pool.p, kBase + 1024), (phys_addr_t)-1);
	EXPECT_TRUE(gen_pool_has_addr(pool.p, kBase, 1024));
	EXPECT_FALSE(gen_pool_has_addr(pool.p, kBase + 1, 1024));

	// More than avail: the chunk is skipped without a search.
	EXPECT_EQ(gen_pool_alloc(pool.p, 1024 - 96 + 1), 0UL);

	owner = nullptr;
	gen_pool_free_owner(pool.p, a, 1, &owner);
	EXPECT_EQ(owner, &owner_tag);
	gen_pool_free(pool.p, b, 33);
	EXPECT_EQ(gen_pool_avail(pool.p), 1024u);
}

TEST(Genalloc, ChunksNewestFirstAndForEach)
{
	Pool pool(4);
	ASSERT_EQ(gen_pool_add(pool.p, kBase, 256, -1), 0);
	ASSERT_EQ(gen_pool_add(pool.p, kBase + 0x1000, 256, -1), 0);
	EXPECT_EQ(gen_pool_alloc(pool.p, 16), kBase + 0x1000);
	int chunks = 0;
	gen_pool_for_each_chunk(
		pool.p, [](struct gen_pool *, struct gen_pool_chunk *, void *d) { ++*(int *)d; }, &chunks);
	EXPECT_EQ(chunks, 2);
	gen_pool_free(pool.p, kBase + 0x1000, 16);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(gen_pool_add(pool.p, kBase + 0x2000, 256, -1), -ENOMEM);
}

TEST(Genalloc, AlignedPlacement)
{
	Pool pool(5);
	ASSERT_EQ(gen_pool_add(pool.p, kBase + 32, 1024, -1), 0); // start ≡ 32 mod 64
	dma_addr_t dma = 0;
	for (int i = 0; i < 8; i++) {
		void *v = gen_pool_dma_alloc_align(pool.p, 32, &dma, 64);
		ASSERT_NE(v, nullptr);
		EXPECT_EQ((unsigned long)v % 64, 0UL);
	}
	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 32, &dma), nullptr);

	// Order alignment: a 3-unit request is aligned to 4 units.
	Pool p2(0);
	ASSERT_EQ(gen_pool_add(p2.p, kBase, 64, -1), 0);
	EXPECT_EQ(gen_pool_alloc(p2.p, 1), kBase);
	EXPECT_EQ(gen_pool_alloc_algo(p2.p, 3, gen_pool_first_fit_order_align, nullptr), kBase + 4);
	gen_pool_free(p2.p, kBase, 1);
	gen_pool_free(p2.p, kBase + 4, 3);
	for (int i = 0; i < 8; i++)
		gen_pool_free(pool.p, kBase + 64 + 64 * i, 32);
}

TEST(Genalloc, BestFitAndFixed)
{
	Pool pool(0);
	ASSERT_EQ(gen_pool_add(pool.p, kBase, 16, -1), 0);
	// Free runs of 5, 2 and 3 units: [0,5) [6,8) [9,12), the rest used.
	for (unsigned long u : {5UL, 8UL, 12UL, 13UL, 14UL, 15UL}) {
		struct genpool_data_fixed f = {.offset = u};
		ASSERT_EQ(gen_pool_alloc_algo(pool.p, 1, gen_pool_fixed_alloc, &f), kBase + u);
	}
	gen_pool_set_algo(pool.p, gen_pool_best_fit, nullptr);
	EXPECT_EQ(gen_pool_alloc(pool.p, 3), kBase + 9);
	EXPECT_EQ(gen_pool_alloc(pool.p, 2), kBase + 6);
	gen_pool_set_algo(pool.p, nullptr, nullptr); // first fit again
	EXPECT_EQ(gen_pool_alloc(pool.p, 2), kBase);

	// Fixed: a used offset fails quietly, an unaligned one warns.
	Pool p5(5);
	ASSERT_EQ(gen_pool_add(p5.p, kBase, 1024, -1), 0);
	struct genpool_data_fixed f = {.offset = 64};
	EXPECT_EQ(gen_pool_alloc_algo(p5.p, 32, gen_pool_fixed_alloc, &f), kBase + 64);
	host::printk_clear();
	EXPECT_EQ(gen_pool_alloc_algo(p5.p, 32, gen_pool_fixed_alloc, &f), 0UL);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	f.offset = 65;
	EXPECT_EQ(gen_pool_alloc_algo(p5.p, 32, gen_pool_fixed_alloc, &f), 0UL);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	gen_pool_free(p5.p, kBase + 64, 32);

	for (unsigned long u : {5UL, 8UL, 12UL, 13UL, 14UL, 15UL})
		gen_pool_free(pool.p, kBase + u, 1);
	gen_pool_free(pool.p, kBase + 9, 3);
	gen_pool_free(pool.p, kBase + 6, 2);
	gen_pool_free(pool.p, kBase, 2);
}

TEST(Genalloc, ZallocClearsRealMemory)
{
	std::vector<unsigned char> mem(256, 0xaa);
	Pool pool(3);
	ASSERT_EQ(gen_pool_add_virt(pool.p, (unsigned long)mem.data(), 0x5000, mem.size(), -1), 0);
	dma_addr_t dma;
	unsigned char *p = (unsigned char *)gen_pool_dma_zalloc(pool.p, 20, &dma);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(dma, 0x5000u);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(p[i], 0);
	EXPECT_EQ(p[20], 0xaa);
	gen_pool_free(pool.p, (unsigned long)p, 20);
}

TEST(Genalloc, ManagedPools)
{
	struct device *dev = ctest::new_device();
	struct gen_pool *a = devm_gen_pool_create(dev, 4, -1, "sram");
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 4, -1, "sram")), -EINVAL);
	struct gen_pool *anon = devm_gen_pool_create(dev, 4, -1, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(anon));
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 4, -1, nullptr)), -EINVAL);
	EXPECT_EQ(gen_pool_get(dev, "sram"), a);
	EXPECT_EQ(gen_pool_get(dev, nullptr), anon);
	EXPECT_EQ(gen_pool_get(dev, "other"), nullptr);
	ctest::devres_fail_nth(1);
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 4, -1, "x")), -ENOMEM);
	host::kmalloc_fail_nth(2); // the pool itself, after the name copy
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 4, -1, "y")), -ENOMEM);
	ASSERT_EQ(gen_pool_add(a, kBase, 128, -1), 0);
	ctest::release_device(dev); // destroys both pools
}

TEST(GenallocDeath, DestroyWithOutstandingAllocation)
{
	EXPECT_DEATH(
		{
			struct gen_pool *p = gen_pool_create(4, -1);
			if (gen_pool_add(p, kBase, 128, -1))
				return;
			(void)gen_pool_alloc(p, 16);
			gen_pool_destroy(p);
		},
		"kernel BUG");
	EXPECT_DEATH(
		{
			struct gen_pool *p = gen_pool_create(4, -1);
			if (gen_pool_add(p, kBase, 128, -1))
				return;
			gen_pool_free(p, kBase, 16); // never allocated
		},
		"kernel BUG");
}

// Allocators on several threads: no unit is ever handed out twice.
TEST(Genalloc, ConcurrentAllocatorsNeverOverlap)
{
	const int order = 2, units = 2048;
	Pool pool(order);
	ASSERT_EQ(gen_pool_add(pool.p, kBase, units << order, -1), 0);
	ASSERT_EQ(gen_pool_add(pool.p, kBase + (units << order), units << order, -1), 0);
	std::vector<std::atomic<int>> owner(2 * units);
	std::atomic<bool> overlap{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			std::mt19937 rng(t);
			std::vector<std::pair<unsigned long, size_t>> held;
			for (int i = 0; i < 20000; i++) {
				if (held.size() < 40 && rng() % 3) {
					size_t size = 1 + rng() % 40;
					unsigned long a = gen_pool_alloc(pool.p, size);
					if (!a)
						continue;
					unsigned long u0 = (a - kBase) >> order, n = (size + 3) >> order;
					for (unsigned long u = u0; u < u0 + n; u++) {
						int expected = 0;
						if (!owner[u].compare_exchange_strong(expected, t + 1))
							overlap = true;
					}
					held.emplace_back(a, size);
				} else if (!held.empty()) {
					size_t k = rng() % held.size();
					auto [a, size] = held[k];
					unsigned long u0 = (a - kBase) >> order, n = (size + 3) >> order;
					for (unsigned long u = u0; u < u0 + n; u++)
						owner[u] = 0;
					gen_pool_free(pool.p, a, size);
					held.erase(held.begin() + k);
				}
			}
			for (auto [a, size] : held) {
				unsigned long u0 = (a - kBase) >> order, n = (size + 3) >> order;
				for (unsigned long u = u0; u < u0 + n; u++)
					owner[u] = 0;
				gen_pool_free(pool.p, a, size);
			}
		});
	}
	for (auto &t : threads)
		t.join();
	EXPECT_FALSE(overlap.load());
	EXPECT_EQ(gen_pool_avail(pool.p), (size_t)(2 * units) << order);
}

// Set-up swept over every allocation failure point: a failed step reports
// it, the pool keeps the chunks it had and serves from them only, and once
// the pool is gone nothing stays allocated.
TEST(GenallocSweep, CreateAndAddChunks)
{
	const long live_before = host::live_allocs();
	const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
		host::fail_allocs_after(n);
		struct gen_pool *pool = gen_pool_create(4, -1);
		if (!pool) {
			host::stop_failing_allocs();
			EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
			return !::testing::Test::HasFailure();
		}
		size_t added = 0;
		for (unsigned long i = 0; i < 3; i++) {
			const unsigned long size = 256UL << i;
			int ret = gen_pool_add(pool, kBase + (0x10000 * i), size, -1);
			if (ret) {
				EXPECT_EQ(ret, -ENOMEM) << "n=" << n;
				break;
			}
			added += size;
		}
		host::stop_failing_allocs();
		EXPECT_EQ(gen_pool_size(pool), added) << "n=" << n;
		EXPECT_EQ(gen_pool_avail(pool), added) << "n=" << n;
		// Everything the pool has is handed out, from the chunks it has.
		std::vector<unsigned long> got;
		for (unsigned long a; (a = gen_pool_alloc(pool, 16)) != 0;) {
			EXPECT_TRUE(gen_pool_has_addr(pool, a, 16)) << std::hex << a;
			got.push_back(a);
		}
		EXPECT_EQ(got.size() * 16, added) << "n=" << n;
		for (unsigned long a : got)
			gen_pool_free(pool, a, 16);
		gen_pool_destroy(pool);
		EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
		return !::testing::Test::HasFailure();
	});
	EXPECT_EQ(failures, 4UL) << "the pool and three chunks";
}

TEST(GenallocSweep, ManagedPoolCreate)
{
	struct device *dev = ctest::new_device();
	const long live_before = host::live_allocs();
	const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
		host::fail_allocs_after(n);
		struct gen_pool *pool = devm_gen_pool_create(dev, 4, -1, "sram");
		host::stop_failing_allocs();
		if (IS_ERR(pool)) {
			EXPECT_EQ(PTR_ERR(pool), -ENOMEM) << "n=" << n;
			EXPECT_EQ(gen_pool_get(dev, "sram"), nullptr) << "n=" << n;
			EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
			return !::testing::Test::HasFailure();
		}
		EXPECT_EQ(gen_pool_get(dev, "sram"), pool);
		return !::testing::Test::HasFailure();
	});
	EXPECT_EQ(failures, 2UL) << "the name, then the pool";
	ctest::release_device(dev);
	EXPECT_EQ(host::live_allocs(), live_before);
}

} // namespace
