// ID tables: allocation ranges, cyclic IDs, NULL pointers, the base,
// replacement, iteration, a model test and RCU readers against a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/idr.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>

#include "../lib_xarray/xa_support.h"

namespace {

void *ptr(unsigned long n)
{
	return (void *)((n + 1) << 3);
}

class Idr : public ::testing::Test {
protected:
	struct idr idr;
	void SetUp() override { idr_init(&idr); }
	void TearDown() override
	{
		idr_destroy(&idr);
		EXPECT_TRUE(idr_is_empty(&idr));
		xt::drain_rcu();
	}
};

TEST_F(Idr, FirstIdLivesInALeaf)
{
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(idr_alloc(&idr, ptr(0), 0, 0, GFP_KERNEL), 0);
	EXPECT_TRUE(xa_is_node(idr.idr_rt.xa_head));
	EXPECT_EQ(idr_find(&idr, 0), ptr(0));
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 1000, 1001, GFP_KERNEL), 1000);
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 1000, 1001, GFP_KERNEL), -ENOSPC);
	// Removing the far ID shrinks the tree but never into the head.
	EXPECT_EQ(idr_remove(&idr, 1000), ptr(2));
	EXPECT_EQ(idr_remove(&idr, 1), ptr(1));
	EXPECT_TRUE(xa_is_node(idr.idr_rt.xa_head));
	EXPECT_EQ(idr_find(&idr, 0), ptr(0));
	EXPECT_EQ(idr_remove(&idr, 0), ptr(0));
	EXPECT_TRUE(idr_is_empty(&idr));
	host::printk_clear();
	EXPECT_EQ(idr_alloc(&idr, ptr(0), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(Idr, NullPointersHoldTheirIds)
{
	EXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_replace(&idr, ptr(5), 0), nullptr);
	EXPECT_EQ(idr_find(&idr, 0), ptr(5));
	EXPECT_EQ(idr_replace(&idr, nullptr, 0), ptr(5));
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 0, 2, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 0, 2, GFP_KERNEL), 0);
	// A free ID cannot be replaced.
	EXPECT_EQ(idr_replace(&idr, ptr(3), 7), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, ptr(3), 1UL << 40), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_find(&idr, 7), nullptr);
}

TEST_F(Idr, CyclicAllocationWraps)
{
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(1), 10, 13, GFP_KERNEL), 10);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(2), 10, 13, GFP_KERNEL), 11);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(3), 10, 13, GFP_KERNEL), 12);
	idr_remove(&idr, 11);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(4), 10, 13, GFP_KERNEL), 11);
	EXPECT_EQ(idr_get_cursor(&idr), 12U);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(5), 10, 13, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 10);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(5), 10, 13, GFP_KERNEL), 10);
}

TEST(IdrBase, IdsStartAtTheBase)
{
	DEFINE_IDR(idr);
	idr_init_base(&idr, 1);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr, 1), ptr(1));
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 5, 0, GFP_KERNEL), 5);
	int id = 0;
	EXPECT_EQ(idr_get_next(&idr, &id), ptr(1));
	EXPECT_EQ(id, 1);
	id = 2;
	EXPECT_EQ(idr_get_next(&idr, &id), ptr(2));
	EXPECT_EQ(id, 5);
	u32 nextid = 0;
	EXPECT_EQ(idr_alloc_u32(&idr, ptr(3), &nextid, 0, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
	xt::drain_rcu();
}

TEST_F(Idr, IterationAndMemoryFailure)
{
	for (int i : {3, 64, 65, 4000})
		ASSERT_EQ(idr_alloc(&idr, ptr((unsigned long)i), i, i + 1, GFP_KERNEL), i);
	ASSERT_EQ(idr_alloc(&idr, nullptr, 7, 8, GFP_KERNEL), 7);
	std::vector<int> seen;
	EXPECT_EQ(idr_for_each(&idr, [](int id, void *p, void *data) {
			  (void)p;
			  static_cast<std::vector<int> *>(data)->push_back(id);
			  return 0;
		  }, &seen), 0);
	EXPECT_EQ(seen, (std::vector<int>{3, 64, 65, 4000}));
	EXPECT_EQ(idr_for_each(&idr, [](int id, void *, void *) { return id == 64 ? 42 : 0; }, nullptr), 42);
	seen.clear();
	void *entry;
	int id;
	idr_for_each_entry(&idr, entry, id) seen.push_back(id);
	EXPECT_EQ(seen, (std::vector<int>{3, 64, 65, 4000}));
	unsigned long ul = 66;
	EXPECT_EQ(idr_get_next_ul(&idr, &ul), ptr(4000));
	EXPECT_EQ(ul, 4000UL);
	ul = 4001;
	EXPECT_EQ(idr_get_next_ul(&idr, &ul), nullptr);
	EXPECT_EQ(ul, 4001UL);

	{
		alloc_failure f;
		EXPECT_EQ(idr_alloc(&idr, ptr(9), 1 << 20, 0, GFP_KERNEL), -ENOMEM);
	}
	EXPECT_EQ(idr_alloc(&idr, ptr(9), 1 << 20, 0, GFP_KERNEL), 1 << 20);
}

TEST(IdrModel, RandomOperationsMatchAMap)
{
	std::mt19937_64 rng(3);
	DEFINE_IDR(idr);
	std::map<int, void *> model;
	auto lowest_free = [&](long start, long end) -> long {
		for (long i = start; i < end; i++)
			if (!model.count((int)i))
				return i;
		return -1;
	};
	for (int step = 0; step < 5000; step++) {
		unsigned int r = (unsigned int)(rng() % 100);
		int start = rng() % 4 ? (int)(rng() % 2000) : (int)(rng() % 100000);
		int end = rng() % 3 ? start + 1 + (int)(rng() % 300) : 0;
		void *p = rng() % 8 ? ptr(rng() % 1000) : nullptr;
		if (r < 40) {
			long want = lowest_free(start, end > 0 ? end : INT_MAX);
			bool failing = rng() % 12 == 0;
			xt::fail_allocs(failing);
			int id = idr_alloc(&idr, p, start, end, GFP_KERNEL);
			xt::fail_allocs(false);
			if (id == -ENOMEM) {
				ASSERT_TRUE(failing);
			} else {
				ASSERT_EQ(id, want < 0 ? -ENOSPC : want) << "step " << step;
				if (id >= 0)
					model[id] = p;
			}
		} else if (r < 50) {
			long want = -1;
			unsigned int next = idr_get_cursor(&idr);
			long hi = end > 0 ? end : INT_MAX;
			if ((long)next >= start)
				want = lowest_free(next, hi);
			if (want < 0)
				want = lowest_free(start, hi);
			int id = idr_alloc_cyclic(&idr, p, start, end, GFP_KERNEL);
			ASSERT_EQ(id, want < 0 ? -ENOSPC : want) << "step " << step;
			if (id >= 0)
				model[id] = p;
		} else if (r < 85) {
			int id = model.empty() || rng() % 4 == 0 ? start : std::next(model.begin(), (long)(rng() % model.size()))->first;
			auto it = model.find(id);
			ASSERT_EQ(idr_remove(&idr, id), it == model.end() ? nullptr : it->second);
			if (it != model.end())
				model.erase(it);
		} else {
			auto it = model.find(start);
			void *ret = idr_replace(&idr, p, start);
			if (it == model.end()) {
				ASSERT_EQ(ret, ERR_PTR(-ENOENT));
			} else {
				ASSERT_EQ(ret, it->second);
				it->second = p;
			}
		}
		if (step % 8 == 0) {
			std::vector<std::pair<int, void *>> got, want;
			void *entry;
			int id;
			idr_for_each_entry(&idr, entry, id) got.push_back({id, entry});
			for (auto &[i, v] : model) {
				if (v)
					want.push_back({i, v});
				ASSERT_EQ(idr_find(&idr, i), v);
			}
			ASSERT_EQ(got, want) << "step " << step;
		}
	}
	idr_destroy(&idr);
	xt::drain_rcu();
}

constexpr unsigned long MAGIC = 0x1d2d3d4d5d6d7d8dUL;
struct object {
	unsigned long magic;
	u32 id;
	struct rcu_head rcu;
};

TEST(IdrConcurrent, LookupsUnderRcuAgainstAWriter)
{
	DEFINE_IDR(idr);
	DEFINE_SPINLOCK(lock);
	std::atomic<bool> done{false};
	std::vector<std::thread> readers;

	for (int r = 0; r < 3; r++) {
		readers.emplace_back([&, r] {
			host::set_cpu((unsigned)r + 1);
			std::mt19937_64 rng((unsigned long)r);
			unsigned long n = 0;
			while (!done.load() || n < 1000) {
				rcu_read_guard guard;
				int id = (int)(rng() % 3000);
				auto *obj = static_cast<struct object *>(idr_find(&idr, id));
				if (obj) {
					ASSERT_EQ(obj->magic, MAGIC);
					ASSERT_EQ(obj->id, (u32)id);
				}
				int next = id;
				obj = static_cast<struct object *>(idr_get_next(&idr, &next));
				if (obj) {
					ASSERT_GE(next, id);
					ASSERT_EQ(obj->magic, MAGIC);
				}
				n++;
			}
		});
	}

	host::set_cpu(0);
	std::mt19937_64 rng(99);
	std::vector<int> live;
	for (int n = 0; n < 20000; n++) {
		if (live.size() < 500 && rng() % 2) {
			auto *obj = static_cast<struct object *>(kmalloc(sizeof(struct object), GFP_KERNEL));
			obj->magic = MAGIC;
			idr_preload(GFP_KERNEL);
			spin_lock(&lock);
			// The allocation writes the ID into the object before
			// readers can find it.
			obj->id = (u32)(rng() % 3000);
			int ret = idr_alloc_u32(&idr, obj, &obj->id, 2999, GFP_NOWAIT);
			u32 id = obj->id;
			spin_unlock(&lock);
			idr_preload_end();
			if (ret) {
				kfree(obj);
				continue;
			}
			live.push_back((int)id);
		} else if (!live.empty()) {
			size_t k = rng() % live.size();
			spin_lock(&lock);
			auto *obj = static_cast<struct object *>(idr_remove(&idr, live[k]));
			spin_unlock(&lock);
			ASSERT_NE(obj, nullptr);
			kfree_rcu(obj, rcu);
			live[k] = live.back();
			live.pop_back();
		}
	}
	done = true;
	for (auto &t : readers)
		t.join();
	for (int id : live) {
		auto *obj = static_cast<struct object *>(idr_remove(&idr, id));
		kfree_rcu(obj, rcu);
	}
	idr_destroy(&idr);
	xt::drain_rcu();
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		radix_tree_cpu_dead(cpu);
}

} // namespace
