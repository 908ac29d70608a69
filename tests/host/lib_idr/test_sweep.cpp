// Radix-tree inserts, ID allocations and IDA allocations swept over every
// allocation failure point: a failed call returns -ENOMEM, leaves the
// structure as it was and sound, and once it is torn down nothing stays
// allocated.
#include <gtest/gtest.h>

#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/idr.h>
#include <orvek/radix-tree.h>

#include "../lib_xarray/xa_support.h"

namespace {

// Never NULL, also for the top index.
void *item(unsigned long n)
{
	return (void *)(((n % 1000003) + 1) << 3);
}

TEST(AllocSweep, RadixTreeInsert)
{
	const std::vector<unsigned long> before = {0, 7, 1UL << 20};
	for (unsigned long index : {4096UL, 1UL << 30, ULONG_MAX}) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			RADIX_TREE(root, GFP_KERNEL);
			for (unsigned long i : before)
				EXPECT_EQ(radix_tree_insert(&root, i, item(i)), 0);
			host::fail_allocs_after(n);
			int ret = radix_tree_insert(&root, index, item(index));
			host::stop_failing_allocs();
			if (ret) {
				EXPECT_EQ(ret, -ENOMEM) << index << " n=" << n;
				EXPECT_EQ(radix_tree_lookup(&root, index), nullptr) << index << " n=" << n;
			} else {
				EXPECT_EQ(radix_tree_lookup(&root, index), item(index));
			}
			for (unsigned long i : before)
				EXPECT_EQ(radix_tree_lookup(&root, i), item(i)) << index << " n=" << n;
			EXPECT_EQ(xt::check_tree(&root), "") << index << " n=" << n;
			for (unsigned long i : before)
				radix_tree_delete(&root, i);
			radix_tree_delete(&root, index);
			EXPECT_TRUE(radix_tree_empty(&root));
			xt::drain_rcu();
			EXPECT_EQ(host::live_allocs(), live_before) << index << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 1UL) << index;
	}
}

TEST(AllocSweep, IdrAlloc)
{
	struct {
		int start, end;
	} const ranges[] = {{0, 0}, {1 << 20, 0}, {100000, 100001}, {INT_MAX - 1, 0}};
	for (auto &r : ranges) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct idr idr;
			idr_init(&idr);
			EXPECT_EQ(idr_alloc(&idr, item(1), 5, 6, GFP_KERNEL), 5);
			host::fail_allocs_after(n);
			int id = idr_alloc(&idr, item(2), r.start, r.end, GFP_KERNEL);
			host::stop_failing_allocs();
			if (id < 0) {
				EXPECT_EQ(id, -ENOMEM) << r.start << " n=" << n;
				int next = 0;
				EXPECT_EQ(idr_get_next(&idr, &next), item(1)) << r.start << " n=" << n;
				EXPECT_EQ(next, 5);
				next = 6;
				EXPECT_EQ(idr_get_next(&idr, &next), nullptr) << r.start << " n=" << n;
			} else {
				EXPECT_EQ(idr_find(&idr, id), item(2));
			}
			EXPECT_EQ(xt::check_tree(&idr.idr_rt, false), "") << r.start << " n=" << n;
			idr_destroy(&idr);
			xt::drain_rcu();
			EXPECT_EQ(host::live_allocs(), live_before) << r.start << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		if (r.start)
			EXPECT_GE(failures, 1UL) << r.start;
	}
}

TEST(AllocSweep, IdaAlloc)
{
	for (unsigned int min : {1000U, 1U << 25, (unsigned int)INT_MAX - 3}) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			DEFINE_IDA(ida);
			EXPECT_EQ(ida_alloc_range(&ida, 3, 3, GFP_KERNEL), 3);
			host::fail_allocs_after(n);
			int id = ida_alloc_range(&ida, min, UINT_MAX, GFP_KERNEL);
			host::stop_failing_allocs();
			if (id < 0) {
				EXPECT_EQ(id, -ENOMEM) << min << " n=" << n;
			} else {
				EXPECT_GE((unsigned int)id, min);
				ida_free(&ida, id);
			}
			// Only 3 is left: the next allocation from 0 gives 0, and 3
			// cannot be had again.
			EXPECT_EQ(ida_alloc_range(&ida, 3, 3, GFP_KERNEL), -ENOSPC) << min << " n=" << n;
			ida_free(&ida, 3);
			EXPECT_TRUE(ida_is_empty(&ida)) << min << " n=" << n;
			ida_destroy(&ida);
			xt::drain_rcu();
			EXPECT_EQ(host::live_allocs(), live_before) << min << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 1UL) << min;
	}
}

} // namespace
