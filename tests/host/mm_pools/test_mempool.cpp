// Memory pools over an element allocator that fails on demand: the
// reserve is handed out only when the allocator fails, refilled first on
// free, resized both ways; a sleeping allocation waits for a free.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/mempool.h>
#include <orvek/slab.h>

namespace {

struct Elements {
	std::atomic<bool> failing{false};
	std::atomic<int> live{0}, allocs{0}, frees{0};
	std::vector<gfp_t> flags;
	int next = 1;
};

void *test_alloc(gfp_t gfp, void *data)
{
	auto *e = static_cast<Elements *>(data);
	e->flags.push_back(gfp);
	if (e->failing)
		return nullptr;
	e->allocs++;
	e->live++;
	return new int(e->next++);
}

void test_free(void *element, void *data)
{
	auto *e = static_cast<Elements *>(data);
	e->frees++;
	e->live--;
	delete static_cast<int *>(element);
}

TEST(Mempool, ReserveOnlyWhenTheAllocatorFails)
{
	Elements e;
	mempool_t *pool = mempool_create(3, test_alloc, test_free, &e);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(e.allocs, 3);

	// A working allocator leaves the reserve alone; its first try drops
	// direct reclaim and I/O and adds the no-warning flags.
	e.flags.clear();
	void *a = mempool_alloc(pool, GFP_KERNEL);
	EXPECT_EQ(*static_cast<int *>(a), 4);
	EXPECT_EQ(pool->curr_nr, 3);
	ASSERT_EQ(e.flags.size(), 1u);
	EXPECT_EQ(e.flags[0] & (__GFP_DIRECT_RECLAIM | __GFP_IO), 0u);
	EXPECT_EQ(e.flags[0] & (__GFP_NOWARN | __GFP_NORETRY), __GFP_NOWARN | __GFP_NORETRY);

	// Failing: the reserve goes out last in, first out, then NULL.
	e.failing = true;
	std::vector<void *> got;
	for (int i = 0; i < 3; i++)
		got.push_back(mempool_alloc(pool, GFP_ATOMIC));
	EXPECT_EQ(*static_cast<int *>(got[0]), 3);
	EXPECT_EQ(*static_cast<int *>(got[2]), 1);
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr);
	EXPECT_EQ(pool->curr_nr, 0);

	// Frees refill the reserve first, then go to the allocator.
	for (void *p : got)
		mempool_free(p, pool);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(e.frees, 0);
	mempool_free(a, pool);
	EXPECT_EQ(e.frees, 1);
	mempool_free(nullptr, pool);

	mempool_destroy(pool);
	EXPECT_EQ(e.live, 0);
	mempool_destroy(nullptr);
}

TEST(Mempool, Resize)
{
	Elements e;
	mempool_t *pool = mempool_create(4, test_alloc, test_free, &e);
	ASSERT_NE(pool, nullptr);
	ASSERT_EQ(mempool_resize(pool, 2), 0);
	EXPECT_EQ(pool->min_nr, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(e.frees, 2);

	ASSERT_EQ(mempool_resize(pool, 5), 0);
	EXPECT_EQ(pool->curr_nr, 5);

	// Growing still succeeds when the elements cannot be allocated.
	e.failing = true;
	ASSERT_EQ(mempool_resize(pool, 8), 0);
	EXPECT_EQ(pool->min_nr, 8);
	EXPECT_EQ(pool->curr_nr, 5);
	mempool_destroy(pool);
	EXPECT_EQ(e.live, 0);
}

// Creation fails cleanly when the array or any reserved element fails.
TEST(Mempool, CreationFailureReleasesEverything)
{
	for (int nth = 1; nth <= 3; nth++) {
		Elements e;
		host::kmalloc_fail_nth(nth == 1 ? 2 : 0); // the pool object, then its array
		if (nth == 3)
			e.failing = true;
		mempool_t *pool = mempool_create(2, test_alloc, test_free, &e);
		host::kmalloc_fail_nth(0);
		if (nth == 2) {
			ASSERT_NE(pool, nullptr);
			mempool_destroy(pool);
			continue;
		}
		EXPECT_EQ(pool, nullptr);
		EXPECT_EQ(e.live, 0);
	}
}

TEST(Mempool, SleepingAllocationWaitsForAFree)
{
	Elements e;
	mempool_t *pool = mempool_create(1, test_alloc, test_free, &e);
	ASSERT_NE(pool, nullptr);
	e.failing = true;
	void *held = mempool_alloc(pool, GFP_ATOMIC);
	ASSERT_NE(held, nullptr);

	std::atomic<void *> got{nullptr};
	std::thread waiter([&] { got = mempool_alloc(pool, GFP_KERNEL); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(got.load(), nullptr);
	mempool_free(held, pool);
	waiter.join();
	EXPECT_EQ(got.load(), held);
	mempool_free(got.load(), pool);
	mempool_destroy(pool);
	EXPECT_EQ(e.live, 0);
}

} // namespace
