// Per-user counts: charges at every namespace level, the limits of the
// levels above, reference taking of the rlimit counters, and entries
// shared per (namespace, uid).
#include <gtest/gtest.h>

#include "cred_test.h"
#include <host_support.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>

namespace {

// A namespace below the initial one, created by uid 1000: charges in it
// also charge (initial namespace, 1000).
struct ChildNs {
	struct user_namespace ns = {};
	ChildNs(long ucount_limit, long rlimit_limit)
	{
		ns.parent = &init_user_ns;
		ns.level = 1;
		ns.owner = KUIDT_INIT(1000);
		refcount_set(&ns.ns.count, 1000);
		ns.ucounts = alloc_ucounts(&init_user_ns, ns.owner);
		for (long &m : ns.ucount_max)
			m = ucount_limit;
		for (long &m : ns.rlimit_max)
			m = rlimit_limit;
	}
	~ChildNs() { put_ucounts(ns.ucounts); }
};

long uc(struct ucounts *u, enum ucount_type t) { return atomic_long_read(&u->ucount[t]); }
long rl(struct ucounts *u, enum rlimit_type t) { return atomic_long_read(&u->rlimit[t]); }

class Ucounts : public ::testing::Test {
protected:
	void SetUp() override
	{
		credtest::reset_current();
		saved_max = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	}
	void TearDown() override { init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved_max; }
	long saved_max;
};

TEST_F(Ucounts, EntriesAreSharedPerPair)
{
	const long live = host::live_allocs();
	struct ucounts *a = alloc_ucounts(&init_user_ns, KUIDT_INIT(77));
	struct ucounts *b = alloc_ucounts(&init_user_ns, KUIDT_INIT(77));
	struct ucounts *c = alloc_ucounts(&init_user_ns, KUIDT_INIT(78));
	ASSERT_TRUE(a && c);
	EXPECT_EQ(a, b);
	EXPECT_NE(a, c);
	EXPECT_EQ(atomic_read(&a->count), 2);
	put_ucounts(a);
	put_ucounts(b);
	put_ucounts(c);
	EXPECT_EQ(host::live_allocs(), live);

	host::fail_allocs_after(0);
	EXPECT_EQ(alloc_ucounts(&init_user_ns, KUIDT_INIT(79)), nullptr);
	host::stop_failing_allocs();

	// A count about to wrap refuses a further reference.
	struct ucounts *d = alloc_ucounts(&init_user_ns, KUIDT_INIT(80));
	atomic_set(&d->count, __INT_MAX__);
	EXPECT_EQ(get_ucounts(d), nullptr);
	EXPECT_EQ(atomic_read(&d->count), __INT_MAX__);
	atomic_set(&d->count, 1);
	put_ucounts(d);
}

// Each row: the limit in the child namespace, the limit of the initial
// namespace and the creator's count there beforehand. A refused charge
// leaves every level as it was.
TEST_F(Ucounts, ChargeStopsAtAnyLevelsLimit)
{
	struct Case {
		long child_max, parent_max, parent_before;
		bool granted;
	} cases[] = {
		{5, 10, 0, true},
		{0, 10, 0, false},   // no namespace at all in the child
		{5, 3, 3, false},    // the creator is at the initial namespace's limit
		{5, 4, 3, true},
	};
	for (const Case &c : cases) {
		ChildNs child(c.child_max, 0);
		struct ucounts *creator = child.ns.ucounts;
		init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = c.parent_max;
		atomic_long_set(&creator->ucount[UCOUNT_USER_NAMESPACES], c.parent_before);

		struct ucounts *got = inc_ucount(&child.ns, KUIDT_INIT(2000), UCOUNT_USER_NAMESPACES);
		EXPECT_EQ(got != nullptr, c.granted) << c.child_max << " " << c.parent_max;
		EXPECT_EQ(uc(creator, UCOUNT_USER_NAMESPACES), c.parent_before + (c.granted ? 1 : 0));
		if (got) {
			EXPECT_EQ(uc(got, UCOUNT_USER_NAMESPACES), 1);
			dec_ucount(got, UCOUNT_USER_NAMESPACES);
		}
		EXPECT_EQ(uc(creator, UCOUNT_USER_NAMESPACES), c.parent_before);
		atomic_long_set(&creator->ucount[UCOUNT_USER_NAMESPACES], 0);
	}
}

TEST_F(Ucounts, RlimitChargesPinEntries)
{
	ChildNs child(10, 1);
	struct ucounts *creator = child.ns.ucounts;
	struct ucounts *u = alloc_ucounts(&child.ns, KUIDT_INIT(3000));
	const int refs = atomic_read(&u->count);

	// The first charge of a level takes a reference on its entry.
	EXPECT_EQ(inc_rlimit_get_ucounts(u, UCOUNT_RLIMIT_SIGPENDING, false), 1);
	EXPECT_EQ(atomic_read(&u->count), refs + 1);
	EXPECT_EQ(rl(creator, UCOUNT_RLIMIT_SIGPENDING), 1);

	// The second level is limited by the child's rlimit_max of 1: the
	// failed charge leaves both levels as they were.
	EXPECT_EQ(inc_rlimit_get_ucounts(u, UCOUNT_RLIMIT_SIGPENDING, false), 0);
	EXPECT_EQ(rl(u, UCOUNT_RLIMIT_SIGPENDING), 1);
	EXPECT_EQ(rl(creator, UCOUNT_RLIMIT_SIGPENDING), 1);
	EXPECT_EQ(atomic_read(&u->count), refs + 1);
	// Overriding the limit goes through.
	EXPECT_EQ(inc_rlimit_get_ucounts(u, UCOUNT_RLIMIT_SIGPENDING, true), 2);
	dec_rlimit_put_ucounts(u, UCOUNT_RLIMIT_SIGPENDING);

	dec_rlimit_put_ucounts(u, UCOUNT_RLIMIT_SIGPENDING);
	EXPECT_EQ(rl(u, UCOUNT_RLIMIT_SIGPENDING), 0);
	EXPECT_EQ(rl(creator, UCOUNT_RLIMIT_SIGPENDING), 0);
	EXPECT_EQ(atomic_read(&u->count), refs);

	// Without pinning: the first level is never limited, a higher level
	// over its limit turns the result into LONG_MAX.
	EXPECT_EQ(inc_rlimit_ucounts(u, UCOUNT_RLIMIT_NPROC, 1), 1);
	EXPECT_EQ(inc_rlimit_ucounts(u, UCOUNT_RLIMIT_NPROC, 1), __LONG_MAX__);
	EXPECT_FALSE(dec_rlimit_ucounts(u, UCOUNT_RLIMIT_NPROC, 1));
	EXPECT_TRUE(dec_rlimit_ucounts(u, UCOUNT_RLIMIT_NPROC, 1));
	put_ucounts(u);
}

TEST_F(Ucounts, OverLimitTable)
{
	ChildNs child(10, 2);
	struct ucounts *u = alloc_ucounts(&child.ns, KUIDT_INIT(4000));
	struct Case {
		long first, second;
		unsigned long rlimit;
		bool over;
	} cases[] = {
		{1, 1, 1, false},
		{2, 1, 1, true},           // the first level against rlimit
		{1, 3, 5, true},           // the second against the child's rlimit_max
		{__LONG_MAX__, 1, ~0UL, false}, // unlimited compares with LONG_MAX
		{-1, 0, ~0UL, true},       // a negative count is over any limit
	};
	for (const Case &c : cases) {
		atomic_long_set(&u->rlimit[UCOUNT_RLIMIT_MEMLOCK], c.first);
		atomic_long_set(&child.ns.ucounts->rlimit[UCOUNT_RLIMIT_MEMLOCK], c.second);
		EXPECT_EQ(is_rlimit_overlimit(u, UCOUNT_RLIMIT_MEMLOCK, c.rlimit), c.over) << c.first << " " << c.second;
	}
	atomic_long_set(&u->rlimit[UCOUNT_RLIMIT_MEMLOCK], 0);
	atomic_long_set(&child.ns.ucounts->rlimit[UCOUNT_RLIMIT_MEMLOCK], 0);
	EXPECT_FALSE(is_rlimit_overlimit(nullptr, UCOUNT_RLIMIT_MEMLOCK, 0));
	put_ucounts(u);
}

} // namespace
