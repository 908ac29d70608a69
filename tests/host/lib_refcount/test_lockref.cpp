// Lock-and-count words: the lock-free fast path, the locked slow path and
// their interplay under concurrent threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/lockref.h>

namespace {

struct lockref make_lockref(int count)
{
	struct lockref l;
	l.lock_count = 0;
	spin_lock_init(&l.lock);
	l.count = count;
	return l;
}

TEST(Lockref, OperationsOnAFreeLock)
{
	struct {
		const char *name;
		int start;
		int (*op)(struct lockref *);
		int result;
		int end;
	} cases[] = {
		{"get_not_zero live", 2, lockref_get_not_zero, 1, 3},
		{"get_not_zero zero", 0, lockref_get_not_zero, 0, 0},
		{"get_not_zero dead", -128, lockref_get_not_zero, 0, -128},
		{"put_not_zero above one", 2, lockref_put_not_zero, 1, 1},
		{"put_not_zero one", 1, lockref_put_not_zero, 0, 1},
		{"put_return", 3, lockref_put_return, 2, 2},
		{"put_return to zero", 1, lockref_put_return, 0, 0},
		{"put_return zero", 0, lockref_put_return, -1, 0},
		{"put_or_lock above one", 2, lockref_put_or_lock, 1, 1},
		{"get_not_dead zero", 0, lockref_get_not_dead, 1, 1},
		{"get_not_dead dead", -128, lockref_get_not_dead, 0, -128},
		{"get_not_dead negative", -1, lockref_get_not_dead, 0, -1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		struct lockref l = make_lockref(c.start);
		EXPECT_EQ(c.op(&l), c.result);
		EXPECT_EQ(l.count, c.end);
		EXPECT_FALSE(spin_is_locked(&l.lock));
	}

	struct lockref l = make_lockref(0);
	lockref_get(&l);
	EXPECT_EQ(l.count, 1);
}

TEST(Lockref, PutOrLockKeepsTheLockForTheLastReference)
{
	struct lockref l = make_lockref(1);
	EXPECT_EQ(lockref_put_or_lock(&l), 0);
	EXPECT_TRUE(spin_is_locked(&l.lock));
	EXPECT_EQ(l.count, 1);
	spin_unlock(&l.lock);
}

TEST(Lockref, HeldLockSendsOperationsToTheSlowPath)
{
	struct lockref l = make_lockref(5);
	spin_lock(&l.lock);
	// No slow path: nothing changes while the lock is held.
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 5);

	// A getter waits for the holder, then counts under the lock.
	std::atomic<bool> done{false};
	std::thread getter([&] {
		lockref_get(&l);
		done = true;
	});
	for (int i = 0; i < 1000 && !done; i++)
		std::this_thread::yield();
	EXPECT_FALSE(done);
	EXPECT_EQ(l.count, 5);
	spin_unlock(&l.lock);
	getter.join();
	EXPECT_EQ(l.count, 6);
}

TEST(Lockref, MarkDeadStopsNewReferences)
{
	struct lockref l = make_lockref(3);
	spin_lock(&l.lock);
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	EXPECT_EQ(l.count, -128);
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	EXPECT_EQ(lockref_put_not_zero(&l), 0);
	EXPECT_EQ(l.count, -128);
}

TEST(LockrefDeathTest, MarkDeadWithoutTheLockIsFatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct lockref l = make_lockref(1);
	EXPECT_DEATH(lockref_mark_dead(&l), "kernel BUG");
}

TEST(Lockref, ConcurrentFastAndSlowPathsKeepTheCount)
{
	// Every thread holds one reference throughout, so put_not_zero always
	// finds a count above 1; some threads take the lock and change the
	// count under it, forcing the others between the paths.
	constexpr int kThreads = 8, kIters = 20000;
	struct lockref l = make_lockref(1);
	std::vector<std::thread> threads;
	std::atomic<int> failures{0};
	for (int t = 0; t < kThreads; t++) {
		lockref_get(&l);
		threads.emplace_back([&, t] {
			for (int i = 0; i < kIters; i++) {
				if (t % 4 == 0 && i % 64 == 0) {
					spin_lock(&l.lock);
					l.count += 2;
					spin_unlock(&l.lock);
					spin_lock(&l.lock);
					l.count -= 2;
					spin_unlock(&l.lock);
					continue;
				}
				switch (i % 3) {
				case 0:
					lockref_get(&l);
					if (!lockref_put_not_zero(&l))
						failures++;
					break;
				case 1:
					if (!lockref_get_not_dead(&l))
						failures++;
					if (!lockref_put_or_lock(&l)) {
						// Only possible if we held the last reference.
						failures++;
						spin_unlock(&l.lock);
					}
					break;
				default: {
					if (!lockref_get_not_zero(&l))
						failures++;
					int r;
					// put_return may find the lock held: retry as a
					// caller would, through the locked path.
					while ((r = lockref_put_return(&l)) < 0) {
						if (lockref_put_not_zero(&l))
							break;
					}
					break;
				}
				}
			}
		});
	}
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(failures, 0);
	EXPECT_EQ(l.count, 1 + kThreads);
	EXPECT_FALSE(spin_is_locked(&l.lock));
}

} // namespace
