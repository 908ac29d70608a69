// Saturating reference counts, kref and the decrement-and-lock forms.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include "refcount_test.h"

#include <orvek/container_of.h>
#include <orvek/kref.h>
#include <orvek/mutex.h>
#include <orvek/refcount.h>
#include <orvek/spinlock.h>

namespace {

const char *const kSaturated = "refcount_t: saturated; leaking memory.\n";
const char *const kAddUaf = "refcount_t: addition on 0; use-after-free.\n";
const char *const kUnderflow = "refcount_t: underflow; use-after-free.\n";
const char *const kDecLeak = "refcount_t: decrement hit 0; leaking memory.\n";
const char *const kUnknown = "refcount_t: unknown saturation event!?.\n";

class RefcountTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		refcount_reset_warnings();
		host::printk_clear();
	}

	static size_t count_of(const std::string &text, const std::string &what)
	{
		size_t n = 0;
		for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
			n++;
		return n;
	}
};

enum class op { inc, add5, inc_not_zero, add_not_zero5, dec_and_test, sub_and_test3, dec };

struct saturation_case {
	const char *name;
	int start;
	op what;
	bool result;     // return value where the operation has one
	int end;         // the counter afterwards
	const char *msg; // the report, or nullptr for none
};

bool apply(op what, refcount_t *r)
{
	switch (what) {
	case op::inc:
		refcount_inc(r);
		return true;
	case op::add5:
		refcount_add(5, r);
		return true;
	case op::inc_not_zero:
		return refcount_inc_not_zero(r);
	case op::add_not_zero5:
		return refcount_add_not_zero(5, r);
	case op::dec_and_test:
		return refcount_dec_and_test(r);
	case op::sub_and_test3:
		return refcount_sub_and_test(3, r);
	case op::dec:
		refcount_dec(r);
		return true;
	}
	return false;
}

TEST_F(RefcountTest, EveryOperationFollowsTheSaturationRules)
{
	const saturation_case cases[] = {
		{"inc live", 1, op::inc, true, 2, nullptr},
		{"inc from zero", 0, op::inc, true, REFCOUNT_SATURATED, kAddUaf},
		{"inc at max", INT_MAX, op::inc, true, REFCOUNT_SATURATED, kSaturated},
		{"add near max", INT_MAX - 4, op::add5, true, REFCOUNT_SATURATED, kSaturated},
		{"add fits", INT_MAX - 5, op::add5, true, INT_MAX, nullptr},
		{"inc saturated", REFCOUNT_SATURATED, op::inc, true, REFCOUNT_SATURATED, kSaturated},
		{"inc_not_zero live", 3, op::inc_not_zero, true, 4, nullptr},
		{"inc_not_zero zero", 0, op::inc_not_zero, false, 0, nullptr},
		{"inc_not_zero max", INT_MAX, op::inc_not_zero, true, REFCOUNT_SATURATED, kSaturated},
		{"inc_not_zero saturated", REFCOUNT_SATURATED, op::inc_not_zero, true, REFCOUNT_SATURATED, kSaturated},
		{"add_not_zero near max", INT_MAX - 1, op::add_not_zero5, true, REFCOUNT_SATURATED, kSaturated},
		{"dec_and_test last", 1, op::dec_and_test, true, 0, nullptr},
		{"dec_and_test live", 2, op::dec_and_test, false, 1, nullptr},
		{"dec_and_test zero", 0, op::dec_and_test, false, REFCOUNT_SATURATED, kUnderflow},
		{"dec_and_test saturated", REFCOUNT_SATURATED, op::dec_and_test, false, REFCOUNT_SATURATED, kUnderflow},
		{"sub_and_test exact", 3, op::sub_and_test3, true, 0, nullptr},
		{"sub_and_test below", 2, op::sub_and_test3, false, REFCOUNT_SATURATED, kUnderflow},
		{"dec live", 2, op::dec, true, 1, nullptr},
		{"dec to zero", 1, op::dec, true, REFCOUNT_SATURATED, kDecLeak},
		{"dec from zero", 0, op::dec, true, REFCOUNT_SATURATED, kDecLeak},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		refcount_reset_warnings();
		host::printk_clear();
		refcount_t r = REFCOUNT_INIT(c.start);
		bool got = apply(c.what, &r);
		if (c.what == op::inc_not_zero || c.what == op::add_not_zero5 || c.what == op::dec_and_test ||
		    c.what == op::sub_and_test3)
			EXPECT_EQ(got, c.result);
		EXPECT_EQ((int)refcount_read(&r), c.end);
		std::string log = host::printk_log();
		if (c.msg) {
			EXPECT_EQ(count_of(log, c.msg), 1u) << log;
			EXPECT_NE(log.find("WARNING:"), std::string::npos) << log;
		} else {
			EXPECT_EQ(log, "");
		}
	}
}

TEST_F(RefcountTest, SaturatedCounterNeverReachesZeroAgain)
{
	refcount_t r = REFCOUNT_INIT(INT_MAX);
	refcount_inc(&r);
	ASSERT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	// Far more puts than any object has users: still pinned, never freed.
	for (int i = 0; i < 100000; i++)
		ASSERT_FALSE(refcount_dec_and_test(&r));
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
}

TEST_F(RefcountTest, EachKindOfEventIsReportedOnceSystemWide)
{
	refcount_t a = REFCOUNT_INIT(0), b = REFCOUNT_INIT(0), c = REFCOUNT_INIT(1);
	refcount_inc(&a);
	refcount_inc(&b); // the same kind on another counter: silent, still saturated
	EXPECT_EQ((int)refcount_read(&b), REFCOUNT_SATURATED);
	refcount_dec(&c); // another kind: reported
	std::string log = host::printk_log();
	EXPECT_EQ(count_of(log, kAddUaf), 1u);
	EXPECT_EQ(count_of(log, kDecLeak), 1u);
	EXPECT_EQ(count_of(log, "------------[ cut here ]------------"), 2u);
}

TEST_F(RefcountTest, ReporterSaturatesEvenForUnknownEvents)
{
	refcount_t r = REFCOUNT_INIT(42);
	refcount_warn_saturate(&r, (enum refcount_saturation_type)7);
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	refcount_warn_saturate(&r, (enum refcount_saturation_type)9);
	EXPECT_EQ(count_of(host::printk_log(), kUnknown), 1u);
}

TEST_F(RefcountTest, DecIfOneAndDecNotOne)
{
	refcount_t r = REFCOUNT_INIT(2);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 2u);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_EQ(host::printk_log(), "");

	// On 0: reported once, true, nothing changed.
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_EQ(count_of(host::printk_log(), kUnderflow), 1u);
}

TEST_F(RefcountTest, DecAndLockTakesTheLockOnlyForTheLastReference)
{
	DEFINE_SPINLOCK(lock);
	DEFINE_MUTEX(mutex);
	unsigned long flags = 0;

	refcount_t r = REFCOUNT_INIT(5);
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 4u);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_FALSE(irqs_disabled());

	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_and_mutex_lock(&r, &mutex));
	EXPECT_FALSE(mutex_is_locked(&mutex));
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &mutex));
	EXPECT_TRUE(mutex_is_locked(&mutex));
	mutex_unlock(&mutex);

	// A count already at 0 is reported, left alone, and gives no lock.
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(count_of(host::printk_log(), kUnderflow), 1u);
}

TEST_F(RefcountTest, AtomicDecAndLock)
{
	DEFINE_SPINLOCK(lock);
	unsigned long flags = 0;
	atomic_t v = ATOMIC_INIT(3);

	EXPECT_EQ(atomic_dec_and_lock(&v, &lock), 0);
	EXPECT_EQ(atomic_read(&v), 2);
	EXPECT_FALSE(spin_is_locked(&lock));

	atomic_set(&v, 1);
	EXPECT_EQ(atomic_dec_and_lock(&v, &lock), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(atomic_read(&v), 0);
	spin_unlock(&lock);

	atomic_set(&v, 1);
	EXPECT_EQ(atomic_dec_and_lock_irqsave(&v, &lock, flags), 1);
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irqrestore(&lock, flags);
}

struct counted {
	struct kref kref;
	int releases;
};

void release_counted(struct kref *k)
{
	__atomic_fetch_add(&container_of(k, counted, kref)->releases, 1, __ATOMIC_SEQ_CST);
}

TEST_F(RefcountTest, KrefReleasesExactlyOnceUnderConcurrentPuts)
{
	counted obj = {};
	kref_init(&obj.kref);
	constexpr int kThreads = 8, kRefsPerThread = 1000;
	for (int i = 0; i < kThreads * kRefsPerThread; i++)
		kref_get(&obj.kref);
	EXPECT_EQ(kref_read(&obj.kref), (unsigned)(kThreads * kRefsPerThread + 1));

	std::vector<std::thread> threads;
	std::atomic<int> released_by_us{0};
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < kRefsPerThread; i++) {
				// Churn: a get that must succeed while we hold one.
				ASSERT_TRUE(kref_get_unless_zero(&obj.kref));
				released_by_us += kref_put(&obj.kref, release_counted);
				released_by_us += kref_put(&obj.kref, release_counted);
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(obj.releases, 0);
	EXPECT_EQ(kref_put(&obj.kref, release_counted), 1);
	EXPECT_EQ(obj.releases, 1);
	EXPECT_EQ(released_by_us, 0);
	EXPECT_FALSE(kref_get_unless_zero(&obj.kref));
	EXPECT_EQ(host::printk_log(), "");
}

struct locked_obj {
	struct kref kref;
	spinlock_t *lock;
	bool released = false;
};

void release_locked(struct kref *k)
{
	locked_obj *o = container_of(k, locked_obj, kref);
	// Called with the lookup lock held; the release unlocks it.
	EXPECT_TRUE(spin_is_locked(o->lock));
	o->released = true;
	spin_unlock(o->lock);
}

TEST_F(RefcountTest, KrefPutLockReleasesUnderTheLock)
{
	DEFINE_SPINLOCK(lock);
	locked_obj o;
	o.lock = &lock;
	kref_init(&o.kref);
	kref_get(&o.kref);
	EXPECT_EQ(kref_put_lock(&o.kref, release_locked, &lock), 0);
	EXPECT_FALSE(o.released);
	EXPECT_EQ(kref_put_lock(&o.kref, release_locked, &lock), 1);
	EXPECT_TRUE(o.released);
	EXPECT_FALSE(spin_is_locked(&lock));
}

TEST_F(RefcountTest, ConcurrentDecAndLockFreesOnceWhileLookupsRace)
{
	// Lookups take a reference under the lock only while the count is
	// not 0; the final put removes the object under the same lock.
	DEFINE_SPINLOCK(lock);
	for (int round = 0; round < 200; round++) {
		refcount_t r = REFCOUNT_INIT(4);
		bool present = true;
		std::atomic<int> freed{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; t++)
			threads.emplace_back([&] {
				for (int i = 0; i < 3; i++) {
					spin_lock(&lock);
					bool got = present && refcount_inc_not_zero(&r);
					spin_unlock(&lock);
					if (got && refcount_dec_and_lock(&r, &lock)) {
						present = false;
						freed++;
						spin_unlock(&lock);
					}
				}
				if (refcount_dec_and_lock(&r, &lock)) {
					present = false;
					freed++;
					spin_unlock(&lock);
				}
			});
		for (auto &t : threads)
			t.join();
		ASSERT_EQ(freed, 1);
		ASSERT_EQ(refcount_read(&r), 0u);
	}
	EXPECT_EQ(host::printk_log(), "");
}

} // namespace
