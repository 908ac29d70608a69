// Simple stores and bulk loads swept over every allocation failure point,
// with the failure staying armed across the simple calls' own retries: a
// failed call returns -ENOMEM and leaves the tree as it was, a bulk load
// that got its nodes never fails, and once the tree is destroyed nothing
// stays allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host_support.h"
#include "mt_check.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>

namespace {

using mtt::val;

struct sweep_tree {
	struct maple_tree mt;
	mtt::model m;

	explicit sweep_tree(unsigned int flags) { mt_init_flags(&mt, flags); }
	~sweep_tree()
	{
		mtree_destroy(&mt);
		rcu_barrier();
	}
	void singles(unsigned long n)
	{
		for (unsigned long i = 0; i < n; i++) {
			ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 1, val(i), GFP_KERNEL), 0);
			m.store(i * 10, i * 10 + 1, val(i));
		}
	}
	std::string check(const mtt::validate_opts &o = {})
	{
		std::string s = mtt::validate(&mt, o);
		return s.empty() ? mtt::compare(&mt, m) : s;
	}
};

const unsigned int kModes[] = {0u, (unsigned int)MT_FLAGS_USE_RCU, (unsigned int)MT_FLAGS_ALLOC_RANGE,
			       (unsigned int)(MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU)};

TEST(MapleSweep, SimpleStores)
{
	struct {
		const char *name;
		unsigned long singles, first, last;
		void *entry;
		bool insert;
		// A store that fits a leaf in place needs no node outside RCU mode.
		bool may_fit;
	} const cases[] = {
		{"root expansion", 0, 5, 9, val(1), false, false},
		{"node store", 300, 1505, 1506, val(7), false, true},
		{"spanning store", 600, 1234, 4321, val(7), false, false},
		{"spanning erase", 600, 1234, 4321, nullptr, false, false},
		{"rebalance", 600, 2000, 2100, nullptr, false, false},
		{"whole key space", 600, 0, ULONG_MAX, val(7), false, false},
		{"insert into a gap", 600, 4003, 4008, val(9), true, true},
		{"insert past the end", 600, 7000, ULONG_MAX, val(9), true, true},
	};
	for (unsigned int flags : kModes) {
		for (const auto &c : cases) {
			const long live_before = host::live_allocs();
			const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
				sweep_tree t(flags);
				t.singles(c.singles);
				if (::testing::Test::HasFatalFailure())
					return false;
				host::fail_allocs_after(n);
				int ret = c.insert ? mtree_insert_range(&t.mt, c.first, c.last, c.entry, GFP_KERNEL)
						   : mtree_store_range(&t.mt, c.first, c.last, c.entry, GFP_KERNEL);
				host::stop_failing_allocs();
				if (ret) {
					EXPECT_EQ(ret, -ENOMEM) << c.name << " flags=" << flags << " n=" << n;
				} else {
					t.m.store(c.first, c.last, c.entry);
				}
				EXPECT_EQ(t.check(), "") << c.name << " flags=" << flags << " n=" << n;
				return !::testing::Test::HasFailure();
			});
			if (!c.may_fit || (flags & MT_FLAGS_USE_RCU)) {
				EXPECT_GE(failures, 1UL) << c.name << " flags=" << flags;
			}
			EXPECT_EQ(host::live_allocs(), live_before) << c.name << " flags=" << flags;
			if (::testing::Test::HasFailure())
				return;
		}
	}
}

TEST(MapleSweep, AllocRange)
{
	for (unsigned int flags : {(unsigned int)MT_FLAGS_ALLOC_RANGE,
				   (unsigned int)(MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU)}) {
		for (bool rev : {false, true}) {
			const long live_before = host::live_allocs();
			host::sweep_alloc_failures([&](unsigned long n) {
				sweep_tree t(flags);
				t.singles(400);
				if (::testing::Test::HasFatalFailure())
					return false;
				unsigned long start = 0, expect = 0;
				EXPECT_TRUE(rev ? t.m.gap_rev(100, 3000, 5, &expect) : t.m.gap_fwd(100, 3000, 5, &expect));
				host::fail_allocs_after(n);
				int ret = rev ? mtree_alloc_rrange(&t.mt, &start, val(5), 5, 100, 3000, GFP_KERNEL)
					      : mtree_alloc_range(&t.mt, &start, val(5), 5, 100, 3000, GFP_KERNEL);
				host::stop_failing_allocs();
				if (ret) {
					EXPECT_EQ(ret, -ENOMEM) << "rev=" << rev << " n=" << n;
				} else {
					EXPECT_EQ(start, expect);
					t.m.store(start, start + 4, val(5));
				}
				EXPECT_EQ(t.check(), "") << "rev=" << rev << " n=" << n;
				return !::testing::Test::HasFailure();
			});
			EXPECT_EQ(host::live_allocs(), live_before) << "rev=" << rev;
		}
	}
}

// A load that got its nodes from mas_expected_entries stores without
// allocating; one that did not reports -ENOMEM and leaves the tree empty.
TEST(MapleSweep, BulkLoad)
{
	for (unsigned int flags : {(unsigned int)MT_FLAGS_LOCK_EXTERN,
				   (unsigned int)(MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN)}) {
		for (unsigned long entries : {1UL, 40UL, 1000UL}) {
			const long live_before = host::live_allocs();
			const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
				sweep_tree t(flags);
				MA_STATE(mas, &t.mt, 0, 0);

				mtree_lock(&t.mt);
				host::fail_allocs_after(n);
				int ret = mas_expected_entries(&mas, entries);
				if (!ret) {
					mtt::load_ranges(&mas, t.m, entries);
					EXPECT_FALSE(mas_is_err(&mas)) << entries << " n=" << n;
				} else {
					EXPECT_EQ(ret, -ENOMEM) << entries << " n=" << n;
				}
				mas_destroy(&mas);
				host::stop_failing_allocs();
				mtree_unlock(&t.mt);
				EXPECT_EQ(mas.alloc, nullptr) << entries << " n=" << n;
				mtt::validate_opts o;
				o.relax_right_edge = true;
				EXPECT_EQ(t.check(o), "") << entries << " n=" << n;
				return !::testing::Test::HasFailure();
			});
			EXPECT_GE(failures, 1UL) << entries;
			EXPECT_EQ(host::live_allocs(), live_before) << entries;
			if (::testing::Test::HasFailure())
				return;
		}
	}
}

} // namespace
