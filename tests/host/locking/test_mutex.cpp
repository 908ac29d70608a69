// Mutexes, the optimistic spin queue and wait/wound mutexes on host
// threads, each thread a task on its own CPU.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/ww_mutex.h>

namespace {

long owner_word(struct mutex *m)
{
	return atomic_long_read(&m->owner);
}

struct task_struct *start_task(std::thread &th, unsigned int cpu, std::function<void()> fn)
{
	std::atomic<struct task_struct *> t{nullptr};
	th = std::thread([&t, cpu, fn] {
		lt::set_cpu(cpu);
		t = lt::task();
		fn();
	});
	lt::wait_until([&] { return t.load() != nullptr; });
	return t.load();
}

bool stays_asleep(struct task_struct *t)
{
	for (int i = 0; i < 20; i++) {
		if (!lt::sleeping(t))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

} // namespace

TEST(Mutex, NoUpdateLostUnderContention)
{
	DEFINE_MUTEX(m);
	long counter = 0;
	const int threads = 4, rounds = 5000;
	std::vector<std::thread> ts;
	for (int i = 0; i < threads; i++)
		ts.emplace_back([&, i] {
			lt::set_cpu(1 + i);
			for (int r = 0; r < rounds; r++) {
				switch (r % 4) {
				case 0:
					mutex_lock(&m);
					break;
				case 1:
					ASSERT_EQ(mutex_lock_interruptible(&m), 0);
					break;
				case 2:
					ASSERT_EQ(mutex_lock_killable(&m), 0);
					break;
				default:
					while (!mutex_trylock(&m))
						std::this_thread::yield();
				}
				counter = counter + 1;
				if (r % 64 == 0)
					std::this_thread::yield(); // let waiters queue and sleep
				mutex_unlock(&m);
			}
			EXPECT_EQ(preempt_count(), 0);
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (long)threads * rounds);
	EXPECT_EQ(owner_word(&m), 0);
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_FALSE(osq_is_locked(&m.osq));
}

TEST(Mutex, TrylockIsNotRecursive)
{
	lt::set_cpu(0);
	DEFINE_MUTEX(m);
	EXPECT_EQ(mutex_trylock(&m), 1);
	EXPECT_EQ(owner_word(&m), (long)lt::task());
	EXPECT_EQ(mutex_trylock(&m), 0);
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
	EXPECT_FALSE(mutex_is_locked(&m));
}

// A lock handed to a waiter (pick-up) goes to nobody else.
TEST(Mutex, HandedOffLockIsNotStolen)
{
	lt::set_cpu(0);
	DEFINE_MUTEX(m);
	std::atomic<int> step{0};
	std::atomic<int> claimed{-1};
	std::thread tw;
	struct task_struct *w = start_task(tw, 1, [&] {
		lt::wait_until([&] { return step.load() == 1; });
		claimed = mutex_trylock(&m);
		lt::wait_until([&] { return step.load() == 2; });
		mutex_unlock(&m);
	});

	// w is queued and has asked for a hand-off.
	struct mutex_waiter waiter = {{}, w, nullptr};
	mutex_lock(&m);
	raw_spin_lock(&m.wait_lock);
	list_add_tail(&waiter.list, &m.wait_list);
	raw_spin_unlock(&m.wait_lock);
	atomic_long_or((long)(MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF), &m.owner);

	mutex_unlock(&m);
	EXPECT_EQ(owner_word(&m), (long)w | (long)(MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP));
	EXPECT_EQ(mutex_trylock(&m), 0);
	std::thread third([&] {
		lt::set_cpu(2);
		EXPECT_EQ(mutex_trylock(&m), 0);
	});
	third.join();
	step = 1;
	ASSERT_TRUE(lt::wait_until([&] { return claimed.load() >= 0; }));
	EXPECT_EQ(claimed.load(), 1);
	EXPECT_EQ(owner_word(&m), (long)w | (long)MUTEX_FLAG_WAITERS);
	raw_spin_lock(&m.wait_lock);
	list_del(&waiter.list);
	raw_spin_unlock(&m.wait_lock);
	atomic_long_andnot((long)MUTEX_FLAGS, &m.owner);
	step = 2;
	tw.join();
	EXPECT_EQ(owner_word(&m), 0);
}

// Which signals end which sleeps; a waiter that leaves as the last one
// clears every flag, a pending hand-off request included.
TEST(Mutex, SignalsEndInterruptibleAndKillableSleeps)
{
	enum kind { UNINTERRUPTIBLE, INTERRUPTIBLE, KILLABLE };
	static const struct {
		kind k;
		bool fatal;
		bool interrupted;
	} cases[] = {
		{INTERRUPTIBLE, false, true},
		{INTERRUPTIBLE, true, true},
		{KILLABLE, false, false},
		{KILLABLE, true, true},
		{UNINTERRUPTIBLE, true, false},
	};
	lt::set_cpu(0);
	struct task_struct *me = lt::task();
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "kind " << c.k << " fatal " << c.fatal);
		DEFINE_MUTEX(m);
		std::atomic<int> ret{1};
		mutex_lock(&m);
		lt::set_on_cpu(me, false); // the waiter sleeps instead of spinning
		std::thread tw;
		struct task_struct *w = start_task(tw, 1, [&] {
			int r = 0;
			if (c.k == UNINTERRUPTIBLE)
				mutex_lock(&m);
			else
				r = c.k == INTERRUPTIBLE ? mutex_lock_interruptible(&m) : mutex_lock_killable(&m);
			ret = r;
			if (!r)
				mutex_unlock(&m);
			lt::clear_signals(lt::task());
		});
		ASSERT_TRUE(lt::wait_until([&] { return lt::sleeping(w); }));
		EXPECT_EQ(owner_word(&m), (long)me | (long)MUTEX_FLAG_WAITERS);
		atomic_long_or((long)MUTEX_FLAG_HANDOFF, &m.owner);
		lt::send_signal(w, c.fatal);
		if (c.interrupted) {
			ASSERT_TRUE(lt::wait_until([&] { return ret.load() != 1; }));
			EXPECT_EQ(ret.load(), -EINTR);
			EXPECT_EQ(owner_word(&m), (long)me);
			EXPECT_TRUE(list_empty(&m.wait_list));
		} else {
			EXPECT_TRUE(stays_asleep(w));
			EXPECT_EQ(ret.load(), 1);
		}
		lt::set_on_cpu(me, true);
		mutex_unlock(&m);
		tw.join();
		if (!c.interrupted) {
			EXPECT_EQ(ret.load(), 0);
		}
		EXPECT_EQ(owner_word(&m), 0);
	}
}

// Unlock with a sleeping waiter wakes it; an unlock with a hand-off
// request passes the lock without freeing it.
TEST(Mutex, UnlockWakesFirstWaiterAndHonoursHandoff)
{
	lt::set_cpu(0);
	struct task_struct *me = lt::task();
	for (bool handoff : {false, true}) {
		DEFINE_MUTEX(m);
		std::atomic<bool> got{false}, release{false};
		mutex_lock(&m);
		lt::set_on_cpu(me, false);
		std::thread tw;
		struct task_struct *w = start_task(tw, 1, [&] {
			mutex_lock(&m);
			got = true;
			lt::wait_until([&] { return release.load(); });
			mutex_unlock(&m);
		});
		ASSERT_TRUE(lt::wait_until([&] { return lt::sleeping(w); }));
		if (handoff)
			atomic_long_or((long)MUTEX_FLAG_HANDOFF, &m.owner);
		mutex_unlock(&m);
		if (handoff) {
			EXPECT_EQ(owner_word(&m) & ~(long)MUTEX_FLAGS, (long)w);
		}
		ASSERT_TRUE(lt::wait_until([&] { return got.load(); }));
		EXPECT_EQ(owner_word(&m), (long)w);
		release = true;
		tw.join();
		lt::set_on_cpu(me, true);
		EXPECT_TRUE(got.load());
		EXPECT_EQ(owner_word(&m), 0);
	}
}

TEST(Mutex, AtomicDecAndMutexLock)
{
	lt::set_cpu(0);
	static const struct {
		int count;
		int ret;
		int after;
		bool held;
	} cases[] = {{5, 0, 4, false}, {2, 0, 1, false}, {1, 1, 0, true}};
	for (const auto &c : cases) {
		DEFINE_MUTEX(m);
		atomic_t cnt = ATOMIC_INIT(c.count);
		EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), c.ret);
		EXPECT_EQ(atomic_read(&cnt), c.after);
		EXPECT_EQ(mutex_is_locked(&m), c.held);
		if (c.held)
			mutex_unlock(&m);
	}
}

// B gives up its place in the spin queue; C, behind it, relinks to A and
// gets the queue when A leaves.
TEST(OptimisticSpinQueue, GiverUpIsUnlinked)
{
	struct optimistic_spin_queue q = OSQ_LOCK_UNLOCKED;
	std::atomic<int> b_ret{-1}, c_ret{-1};
	std::atomic<bool> c_release{false};

	lt::set_cpu(1);
	preempt_disable();
	ASSERT_TRUE(osq_lock(&q));
	std::thread tb, tc;
	struct task_struct *b = start_task(tb, 2, [&] {
		preempt_disable();
		b_ret = osq_lock(&q);
		preempt_enable();
	});
	ASSERT_TRUE(lt::wait_until([&] { return atomic_read(&q.tail) == 3; }));
	start_task(tc, 3, [&] {
		preempt_disable();
		c_ret = osq_lock(&q);
		lt::wait_until([&] { return c_release.load(); });
		osq_unlock(&q);
		preempt_enable();
	});
	ASSERT_TRUE(lt::wait_until([&] { return atomic_read(&q.tail) == 4; }));
	lt::set_need_resched(b, true);
	tb.join();
	EXPECT_EQ(b_ret.load(), 0);
	EXPECT_EQ(atomic_read(&q.tail), 4);
	EXPECT_EQ(c_ret.load(), -1);
	osq_unlock(&q);
	preempt_enable();
	ASSERT_TRUE(lt::wait_until([&] { return c_ret.load() == 1; }));
	c_release = true;
	tc.join();
	EXPECT_FALSE(osq_is_locked(&q));
}

// ---- wait/wound mutexes ----

TEST(WwMutex, SameContextTwiceAndNoContext)
{
	lt::set_cpu(0);
	DEFINE_WW_CLASS(cls);
	struct ww_mutex a;
	ww_mutex_init(&a, &cls);
	struct ww_acquire_ctx ctx;
	ww_acquire_init(&ctx, &cls);
	EXPECT_EQ(ww_mutex_lock(&a, &ctx), 0);
	EXPECT_EQ(ww_mutex_lock(&a, &ctx), -EALREADY);
	EXPECT_EQ(ctx.acquired, 1u);
	ww_mutex_unlock(&a);
	EXPECT_EQ(ctx.acquired, 0u);
	EXPECT_EQ(ww_mutex_lock(&a, nullptr), 0);
	EXPECT_EQ(a.ctx, nullptr);
	EXPECT_EQ(ww_mutex_trylock(&a, &ctx), 0);
	ww_mutex_unlock(&a);
	EXPECT_EQ(ww_mutex_trylock(&a, &ctx), 1);
	EXPECT_EQ(a.ctx, &ctx);
	ww_mutex_unlock(&a);
	ww_acquire_fini(&ctx);
}

// The younger of two contexts backs off with -EDEADLK and never waits
// for an older one while holding locks.
TEST(WwMutex, WaitDieAndWoundWait)
{
	for (bool wait_die : {true, false}) {
		SCOPED_TRACE(wait_die ? "wait-die" : "wound-wait");
		struct ww_class cls = __WW_CLASS_INITIALIZER(cls, wait_die);
		// Stamps near the wrap-around: the older context has the
		// larger unsigned stamp.
		atomic_long_set(&cls.stamp, -3L);
		struct ww_mutex a, b;
		ww_mutex_init(&a, &cls);
		ww_mutex_init(&b, &cls);
		std::atomic<int> step{0}, young_ret{1};

		lt::set_cpu(0);
		struct ww_acquire_ctx old_ctx;
		ww_acquire_init(&old_ctx, &cls); // stamp ULONG_MAX - 1
		std::thread ty;
		struct task_struct *young = start_task(ty, 1, [&] {
			struct ww_acquire_ctx ctx;
			ww_acquire_init(&ctx, &cls);
			ctx.stamp = 1; // past the wrap-around, so younger
			EXPECT_EQ(ww_mutex_lock(&b, &ctx), 0);
			step = 1;
			lt::wait_until([&] { return step.load() == 2; });
			// Needs a, held by the older context.
			int r = ww_mutex_lock(&a, &ctx);
			young_ret = r;
			if (r == -EDEADLK) {
				ww_mutex_unlock(&b);
				ww_mutex_lock_slow(&a, &ctx);
				ww_mutex_unlock(&a);
			} else {
				ww_mutex_unlock(&a);
				ww_mutex_unlock(&b);
			}
			ww_acquire_fini(&ctx);
		});
		ASSERT_TRUE(lt::wait_until([&] { return step.load() == 1; }));
		ASSERT_EQ(ww_mutex_lock(&a, &old_ctx), 0);
		lt::set_on_cpu(lt::task(), false);
		if (wait_die) {
			// The younger context dies at once: it holds b.
			step = 2;
			ASSERT_TRUE(lt::wait_until([&] { return young_ret.load() != 1; }));
			EXPECT_EQ(young_ret.load(), -EDEADLK);
			EXPECT_EQ(ww_mutex_lock(&b, &old_ctx), 0);
		} else {
			// The older context queues behind the younger holder of b
			// and wounds it; the younger dies at its next wait.
			step = 2;
			ASSERT_TRUE(lt::wait_until([&] { return lt::sleeping(young); }));
			EXPECT_EQ(ww_mutex_lock(&b, &old_ctx), 0);
			EXPECT_EQ(young_ret.load(), -EDEADLK);
		}
		lt::set_on_cpu(lt::task(), true);
		ww_mutex_unlock(&b);
		ww_mutex_unlock(&a);
		ty.join();
		EXPECT_EQ(old_ctx.acquired, 0u);
		EXPECT_FALSE(ww_mutex_is_locked(&a));
		EXPECT_FALSE(ww_mutex_is_locked(&b));
	}
}
