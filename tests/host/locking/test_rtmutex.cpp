// Priority-inheritance mutexes on host threads: boosting along chains,
// the service order and the chain-depth limit.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/rtmutex.h>
#include <orvek/sched.h>

namespace {

int prio_of(struct task_struct *t)
{
	return __atomic_load_n(&t->prio, __ATOMIC_SEQ_CST);
}

// A task on its own CPU; it counts as off its CPU while it waits for the
// test's go-ahead, so waiters sleep instead of spinning on it.
struct rt_task_thread {
	std::thread th;
	std::atomic<struct task_struct *> t{nullptr};
	std::atomic<int> step{0};
	rt_task_thread(unsigned int cpu, int prio, std::function<void(rt_task_thread &)> fn)
	{
		th = std::thread([this, cpu, prio, fn] {
			lt::set_cpu(cpu);
			lt::set_prio(lt::task(), prio);
			t = lt::task();
			fn(*this);
			lt::set_prio(lt::task(), 120);
		});
		lt::wait_until([this] { return t.load() != nullptr; });
	}
	void wait_step(int n)
	{
		lt::set_on_cpu(lt::task(), false);
		lt::wait_until([&] { return step.load() >= n; });
		lt::set_on_cpu(lt::task(), true);
	}
	bool asleep() { return lt::wait_until([this] { return lt::sleeping(t.load()); }); }
};

} // namespace

// T1 (priority 10) waits for L1 held by T2, which waits for L2 held by
// T3: T3 runs at 10. When T1 leaves by signal the chain walk takes the
// boost back from T2 and T3.
TEST(RtMutex, BoostAndDeboostAlongAChain)
{
	DEFINE_RT_MUTEX(l1);
	DEFINE_RT_MUTEX(l2);
	std::atomic<int> t1_ret{1};

	rt_task_thread t3(3, 120, [&](rt_task_thread &me) {
		rt_mutex_lock(&l2);
		me.step = 1;
		me.wait_step(2);
		rt_mutex_unlock(&l2);
	});
	ASSERT_TRUE(lt::wait_until([&] { return t3.step.load() == 1; }));
	rt_task_thread t2(2, 120, [&](rt_task_thread &me) {
		rt_mutex_lock(&l1);
		rt_mutex_lock(&l2);
		rt_mutex_unlock(&l2);
		rt_mutex_unlock(&l1);
		(void)me;
	});
	ASSERT_TRUE(t2.asleep());
	rt_task_thread t1(1, 10, [&](rt_task_thread &me) {
		t1_ret = rt_mutex_lock_interruptible(&l1);
		if (!t1_ret)
			rt_mutex_unlock(&l1);
		lt::clear_signals(lt::task());
		(void)me;
	});
	ASSERT_TRUE(t1.asleep());
	EXPECT_TRUE(lt::wait_until([&] { return prio_of(t3.t) == 10 && prio_of(t2.t) == 10; }));

	lt::send_signal(t1.t, false);
	ASSERT_TRUE(lt::wait_until([&] { return t1_ret.load() != 1; }));
	EXPECT_EQ(t1_ret.load(), -EINTR);
	EXPECT_EQ(prio_of(t2.t), 120);
	EXPECT_EQ(prio_of(t3.t), 120);

	t3.step = 2;
	t3.th.join();
	t2.th.join();
	t1.th.join();
	EXPECT_FALSE(rt_mutex_base_is_locked(&l1.rtmutex));
	EXPECT_FALSE(rt_mutex_base_is_locked(&l2.rtmutex));
}

// Normal waiters are served in arrival order; a later real-time waiter
// goes first, and boosts the owner only until the unlock.
TEST(RtMutex, ServiceOrderAndBoostUntilUnlock)
{
	DEFINE_RT_MUTEX(l);
	std::vector<int> order;
	std::atomic<int> served{0};
	std::vector<rt_task_thread *> ws;

	lt::set_cpu(0);
	rt_task_thread owner(0, 120, [&](rt_task_thread &me) {
		rt_mutex_lock(&l);
		me.step = 1;
		me.wait_step(2);
		rt_mutex_unlock(&l);
	});
	ASSERT_TRUE(lt::wait_until([&] { return owner.step.load() == 1; }));
	auto waiter = [&](int id) {
		return [&, id](rt_task_thread &) {
			rt_mutex_lock(&l);
			order.push_back(id);
			served++;
			rt_mutex_unlock(&l);
		};
	};
	for (int id = 1; id <= 3; id++) {
		ws.push_back(new rt_task_thread(id, 120, waiter(id)));
		ASSERT_TRUE(ws.back()->asleep());
	}
	EXPECT_EQ(prio_of(owner.t), 120);
	EXPECT_EQ(rt_mutex_trylock(&l), 0);
	ws.push_back(new rt_task_thread(4, 10, waiter(4)));
	ASSERT_TRUE(ws.back()->asleep());
	EXPECT_TRUE(lt::wait_until([&] { return prio_of(owner.t) == 10; }));

	owner.step = 2;
	owner.th.join();
	ASSERT_TRUE(lt::wait_until([&] { return served.load() == 4; }));
	for (auto *w : ws) {
		w->th.join();
		delete w;
	}
	EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3}));
	EXPECT_EQ(prio_of(owner.t), 120);
	EXPECT_FALSE(rt_mutex_base_is_locked(&l.rtmutex));
}

// A trylock fails while waiters queue on a momentarily free lock unless the
// caller sorts ahead of the top waiter.
TEST(RtMutex, TrylockAgainstQueuedWaiters)
{
	lt::set_cpu(0);
	DEFINE_RT_MUTEX(l);
	struct rt_mutex_waiter w = {};
	RB_CLEAR_NODE(&w.tree.entry);
	RB_CLEAR_NODE(&w.pi_tree.entry);

	// A queued waiter of priority 50 on a lock that has no owner.
	w.tree.prio = 50;
	w.task = lt::task();
	raw_spin_lock_irq(&l.rtmutex.wait_lock);
	rb_link_node(&w.tree.entry, nullptr, &l.rtmutex.waiters.rb_root.rb_node);
	rb_insert_color_cached(&w.tree.entry, &l.rtmutex.waiters, true);
	l.rtmutex.owner = (struct task_struct *)RT_MUTEX_HAS_WAITERS;
	raw_spin_unlock_irq(&l.rtmutex.wait_lock);

	static const struct {
		int prio;
		int ret;
	} cases[] = {{120, 0}, {50, 0}, {49, 1}};
	for (const auto &c : cases) {
		lt::set_prio(lt::task(), c.prio);
		EXPECT_EQ(rt_mutex_trylock(&l), c.ret) << c.prio;
		if (c.ret) {
			EXPECT_EQ((unsigned long)l.rtmutex.owner, (unsigned long)lt::task() | RT_MUTEX_HAS_WAITERS);
			raw_spin_lock_irq(&l.rtmutex.wait_lock);
			rb_erase_cached(&w.tree.entry, &l.rtmutex.waiters);
			raw_spin_unlock_irq(&l.rtmutex.wait_lock);
			raw_spin_lock_irq(&lt::task()->pi_lock);
			lt::task()->pi_waiters = RB_ROOT_CACHED;
			raw_spin_unlock_irq(&lt::task()->pi_lock);
			rt_mutex_unlock(&l);
		}
	}
	lt::set_prio(lt::task(), 120);
	EXPECT_EQ(l.rtmutex.owner, nullptr);
}

// A walk longer than max_lock_depth stops with the message, printed once
// per configured depth, and boosts nobody beyond the limit.
TEST(RtMutex, ChainWalkStopsAtMaxLockDepth)
{
	DEFINE_RT_MUTEX(l1);
	DEFINE_RT_MUTEX(l2);

	rt_task_thread t3(3, 120, [&](rt_task_thread &me) {
		rt_mutex_lock(&l2);
		me.step = 1;
		me.wait_step(2);
		rt_mutex_unlock(&l2);
	});
	ASSERT_TRUE(lt::wait_until([&] { return t3.step.load() == 1; }));
	rt_task_thread t2(2, 120, [&](rt_task_thread &) {
		rt_mutex_lock(&l1);
		rt_mutex_lock(&l2);
		rt_mutex_unlock(&l2);
		rt_mutex_unlock(&l1);
	});
	ASSERT_TRUE(t2.asleep());
	rt_task_thread t1(1, 120, [&](rt_task_thread &) {
		rt_mutex_lock(&l1);
		rt_mutex_unlock(&l1);
	});
	ASSERT_TRUE(t1.asleep());

	lt::log_clear();
	int saved = max_lock_depth;
	max_lock_depth = 1;
	for (int prio : {10, 5}) {
		lt::set_prio(t1.t, prio);
		rt_mutex_adjust_pi(t1.t);
		EXPECT_EQ(prio_of(t2.t), prio);
		EXPECT_EQ(prio_of(t3.t), 120);
	}
	std::string log = lt::log();
	std::string msg = "Maximum lock depth 1 reached task: host-task (" + std::to_string(t1.t.load()->pid) + ")";
	EXPECT_NE(log.find(msg), std::string::npos) << log;
	EXPECT_EQ(log.find(msg), log.rfind(msg));
	max_lock_depth = saved;

	// Within the limit the boost reaches the end of the chain.
	lt::set_prio(t1.t, 20);
	rt_mutex_adjust_pi(t1.t);
	EXPECT_EQ(prio_of(t3.t), 20);
	lt::set_prio(t1.t, 120);
	rt_mutex_adjust_pi(t1.t);
	EXPECT_EQ(prio_of(t3.t), 120);

	t3.step = 2;
	t3.th.join();
	t2.th.join();
	t1.th.join();
}

// The futex protocol's proxy waiter: after a timed-out wait, clean-up
// removes the waiter, unless the lock was handed to it meanwhile.
TEST(RtMutex, ProxyWaitTimeoutAndCleanup)
{
	for (bool handed_over : {false, true}) {
		SCOPED_TRACE(handed_over ? "handed over" : "still held");
		DEFINE_RT_MUTEX(l);
		struct rt_mutex_base *lock = &l.rtmutex;
		std::atomic<int> wait_ret{1}, cleanup_ret{-1};
		std::atomic<bool> go_cleanup{false};
		struct hrtimer_sleeper to = {};

		rt_task_thread owner(1, 120, [&](rt_task_thread &me) {
			rt_mutex_lock(&l);
			me.step = 1;
			me.wait_step(2);
			rt_mutex_unlock(&l);
		});
		ASSERT_TRUE(lt::wait_until([&] { return owner.step.load() == 1; }));
		rt_task_thread w(2, 120, [&](rt_task_thread &) {
			struct rt_mutex_waiter waiter;
			rt_mutex_init_waiter(&waiter);
			to.task = lt::task();
			EXPECT_EQ(rt_mutex_start_proxy_lock(lock, &waiter, lt::task()), 0);
			wait_ret = rt_mutex_wait_proxy_lock(lock, &to, &waiter);
			lt::wait_until([&] { return go_cleanup.load(); });
			cleanup_ret = rt_mutex_cleanup_proxy_lock(lock, &waiter);
			if (!cleanup_ret)
				rt_mutex_unlock(&l);
		});
		ASSERT_TRUE(w.asleep());
		// The time-out fires.
		__atomic_store_n(&to.task, (struct task_struct *)nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(w.t);
		ASSERT_TRUE(lt::wait_until([&] { return wait_ret.load() != 1; }));
		EXPECT_EQ(wait_ret.load(), -ETIMEDOUT);
		if (handed_over) {
			owner.step = 2;
			owner.th.join();
		}
		go_cleanup = true;
		ASSERT_TRUE(lt::wait_until([&] { return cleanup_ret.load() >= 0; }));
		EXPECT_EQ(cleanup_ret.load(), handed_over ? 0 : 1);
		w.th.join();
		if (!handed_over) {
			owner.step = 2;
			owner.th.join();
		}
		EXPECT_EQ(lock->owner, nullptr);
	}
}

TEST(RtMutex, FutexUnlockAndProxyLocked)
{
	lt::set_cpu(0);
	struct rt_mutex_base lock;
	rt_mutex_init_proxy_locked(&lock, lt::task());
	EXPECT_EQ(lock.owner, lt::task());
	EXPECT_EQ(rt_mutex_futex_trylock(&lock), 0);
	rt_mutex_futex_unlock(&lock);
	EXPECT_EQ(lock.owner, nullptr);
	EXPECT_EQ(rt_mutex_futex_trylock(&lock), 1);
	EXPECT_EQ((unsigned long)lock.owner, (unsigned long)lt::task());
	rt_mutex_proxy_unlock(&lock);
	EXPECT_EQ(lock.owner, nullptr);
}
