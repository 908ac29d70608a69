// ID allocators: chunk representation, ranges, double frees, a model test
// with memory failures.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bitops.h>
#include <orvek/idr.h>

#include "../lib_xarray/xa_support.h"

namespace {

class Ida : public ::testing::Test {
protected:
	struct ida ida;
	void SetUp() override { ida_init(&ida); }
	void TearDown() override
	{
		EXPECT_EQ(xt::check_tree(&ida.xa, false), "");
		ida_destroy(&ida);
		EXPECT_TRUE(ida_is_empty(&ida));
		xt::drain_rcu();
	}
};

TEST_F(Ida, SmallIdsLiveInAValueEntryUntil63)
{
	for (int i = 0; i < 63; i++)
		ASSERT_EQ(ida_alloc_range(&ida, 0, ~0U, GFP_KERNEL), i);
	void *chunk = xa_load(&ida.xa, 0);
	ASSERT_TRUE(xa_is_value(chunk));
	EXPECT_EQ(xa_to_value(chunk), (1UL << 63) - 1);
	ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), 63);
	chunk = xa_load(&ida.xa, 0);
	ASSERT_FALSE(xa_is_value(chunk));
	EXPECT_EQ(static_cast<struct ida_bitmap *>(chunk)->bitmap[0], ~0UL);
	EXPECT_EQ(ida_alloc_min(&ida, 1024 + 5, GFP_KERNEL), 1029);
	EXPECT_TRUE(xa_is_value(xa_load(&ida.xa, 1)));
	EXPECT_EQ(ida_alloc_min(&ida, 1024 + 100, GFP_KERNEL), 1124);
	EXPECT_FALSE(xa_is_value(xa_load(&ida.xa, 1)));
	EXPECT_EQ(ida_alloc_min(&ida, 3000, GFP_KERNEL), 3000);
	EXPECT_FALSE(xa_is_value(xa_load(&ida.xa, 2)));
	EXPECT_EQ(ida_alloc_min(&ida, 1024, GFP_KERNEL), 1024);
}

TEST_F(Ida, FreeingTheLastIdOfAChunkRemovesIt)
{
	ASSERT_EQ(ida_alloc_min(&ida, 5000, GFP_KERNEL), 5000);
	ASSERT_EQ(ida_alloc_min(&ida, 6000, GFP_KERNEL), 6000);
	ida_free(&ida, 5000);
	EXPECT_EQ(xa_load(&ida.xa, 4), nullptr);
	host::printk_clear();
	ida_free(&ida, 5000);
	EXPECT_NE(host::printk_log().find("ida_free called for id=5000 which is not allocated.\n"), std::string::npos);
	host::printk_clear();
	ida_free(&ida, 7000);
	ida_free(&ida, 6001);
	EXPECT_NE(host::printk_log().find("id=6001"), std::string::npos);
	ida_free(&ida, 0x80000000U); // out of range: ignored
	ida_free(&ida, 6000);
	EXPECT_TRUE(ida_is_empty(&ida));
}

TEST_F(Ida, RangeLimits)
{
	EXPECT_EQ(ida_alloc_range(&ida, 10, 5, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000U, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7fffffff, ~0U, GFP_KERNEL), 0x7fffffff);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7fffffff, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 7, 7, GFP_KERNEL), 7);
	EXPECT_EQ(ida_alloc_range(&ida, 7, 7, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_max(&ida, 7, GFP_KERNEL), 0);
	{
		alloc_failure f;
		EXPECT_EQ(ida_alloc_min(&ida, 100000, GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(ida_alloc_min(&ida, 1000, GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(ida_alloc_min(&ida, 8, GFP_KERNEL), 8); // fits the value entry
	}
	EXPECT_EQ(xa_load(&ida.xa, 97), nullptr);
}

TEST(IdaModel, RandomOperationsMatchASet)
{
	std::mt19937_64 rng(5);
	DEFINE_IDA(ida);
	std::set<unsigned int> model;
	for (int step = 0; step < 6000; step++) {
		if (rng() % 5 < 3) {
			unsigned int min = rng() % 4 ? (unsigned int)(rng() % 3000) : (unsigned int)(rng() % 200000);
			unsigned int max = rng() % 3 ? min + (unsigned int)(rng() % 2000) : ~0U;
			long want = -1;
			for (unsigned long i = min; i <= (max > 0x7fffffffU ? 0x7fffffffUL : max); i++)
				if (!model.count((unsigned int)i)) {
					want = (long)i;
					break;
				}
			bool failing = rng() % 10 == 0;
			xt::fail_allocs(failing);
			int id = ida_alloc_range(&ida, min, max, GFP_KERNEL);
			xt::fail_allocs(false);
			if (id == -ENOMEM) {
				ASSERT_TRUE(failing);
			} else {
				ASSERT_EQ(id, want < 0 ? -ENOSPC : want) << "step " << step;
				if (id >= 0)
					model.insert((unsigned int)id);
			}
		} else if (!model.empty()) {
			auto it = std::next(model.begin(), (long)(rng() % model.size()));
			ida_free(&ida, *it);
			model.erase(it);
		}
		if (step % 32 == 0) {
			ASSERT_EQ(xt::check_tree(&ida.xa, false), "") << step;
			// Every chunk's entry matches the IDs it holds.
			for (unsigned long chunk = 0; chunk < 200; chunk++) {
				void *entry = xa_load(&ida.xa, chunk);
				for (unsigned int b = 0; b < 1024; b++) {
					bool want = model.count((unsigned int)(chunk * 1024 + b));
					bool got = entry && (xa_is_value(entry)
								     ? b < 63 && (xa_to_value(entry) >> b & 1)
								     : test_bit(b, static_cast<struct ida_bitmap *>(entry)->bitmap));
					ASSERT_EQ(got, want) << chunk * 1024 + b;
				}
			}
		}
	}
	ida_destroy(&ida);
	xt::drain_rcu();
}

} // namespace
