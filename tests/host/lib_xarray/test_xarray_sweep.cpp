// Stores swept over every allocation failure point: a failed store
// returns -ENOMEM, keeps the tree sound and shrunk, loses nothing that was
// there before and, once the array is destroyed, leaves nothing allocated.
#include <gtest/gtest.h>

#include <map>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/xarray.h>

#include "xa_support.h"

namespace {

void *v(unsigned long n)
{
	return xa_mk_value(n);
}

struct range_case {
	const char *name;
	std::map<unsigned long, unsigned long> before; // index -> value
	unsigned long first, last;
};

// Every index the check looks at: the edges of the range and of the
// entries stored before it.
std::vector<unsigned long> probes(const range_case &c)
{
	std::vector<unsigned long> p = {c.first, c.last, c.first + (c.last - c.first) / 2};
	if (c.first)
		p.push_back(c.first - 1);
	if (c.last != ULONG_MAX)
		p.push_back(c.last + 1);
	for (auto &[i, val] : c.before)
		p.push_back(i);
	return p;
}

TEST(XArraySweep, FailedRangeStoreCleansUp)
{
	const unsigned long G = 1UL << 30;
	const range_case cases[] = {
		{"single index at 2^30", {}, G, G},
		{"block at 2^30", {}, G, G + 4095},
		{"unaligned range across 2^30", {}, G - 5, G + 70},
		{"beside an entry", {{5, 5}}, G, G + 63},
		{"beside a deep entry", {{G + 4096, 1}, {3, 3}}, G, G + 100},
	};
	for (const range_case &c : cases) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct xarray xa;
			xa_init(&xa);
			for (auto &[i, val] : c.before)
				EXPECT_EQ(xa_store(&xa, i, v(val), GFP_KERNEL), nullptr);
			host::fail_allocs_after(n);
			void *ret = xa_store_range(&xa, c.first, c.last, v(99), GFP_KERNEL);
			host::stop_failing_allocs();
			const bool failed = ret != nullptr;
			if (failed) {
				EXPECT_EQ(ret, XA_ERROR(-ENOMEM)) << c.name << " n=" << n;
			}
			EXPECT_EQ(xt::check_tree(&xa), "") << c.name << " n=" << n;
			for (unsigned long i : probes(c)) {
				void *got = xa_load(&xa, i);
				auto it = c.before.find(i);
				void *old = it == c.before.end() ? nullptr : v(it->second);
				if (i >= c.first && i <= c.last) {
					// Blocks stored before the failure stay.
					if (!failed || got != old) {
						EXPECT_EQ(got, v(99)) << c.name << " n=" << n << " i=" << i;
					}
				} else {
					EXPECT_EQ(got, old) << c.name << " n=" << n << " i=" << i;
				}
			}
			if (failed && c.before.empty() && c.first == c.last) {
				EXPECT_TRUE(xa_empty(&xa)) << c.name << " n=" << n;
			}
			xa_destroy(&xa);
			xt::drain_rcu();
			EXPECT_EQ(host::live_allocs(), live_before) << c.name << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 2UL) << c.name;
	}
}

// A failed single store on an empty array leaves it empty, wherever the
// failure falls on the path of new nodes.
TEST(XArraySweep, FailedStoreLeavesEmptyArrayEmpty)
{
	for (unsigned long index : {1UL << 30, 1UL << 18, 4097UL, ULONG_MAX}) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct xarray xa;
			xa_init(&xa);
			host::fail_allocs_after(n);
			void *ret = xa_store(&xa, index, v(1), GFP_KERNEL);
			host::stop_failing_allocs();
			if (ret) {
				EXPECT_EQ(ret, XA_ERROR(-ENOMEM)) << index << " n=" << n;
				EXPECT_TRUE(xa_empty(&xa)) << index << " n=" << n;
			} else {
				EXPECT_EQ(xa_load(&xa, index), v(1));
			}
			EXPECT_EQ(xt::check_tree(&xa), "") << index << " n=" << n;
			xa_destroy(&xa);
			xt::drain_rcu();
			EXPECT_EQ(host::live_allocs(), live_before) << index << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 1UL) << index;
	}
}

} // namespace
