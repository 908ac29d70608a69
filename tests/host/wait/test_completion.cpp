// Completions and simple wait queues on host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "wait_support.h"

#include <orvek/completion.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/swait.h>

namespace {

// Starts a thread that waits with fn; returns once it sleeps.
struct waiter {
	std::atomic<struct task_struct *> task{nullptr};
	std::atomic<long> ret{-12345};
	std::atomic<bool> done{false};
	std::thread th;
	template <typename F> void start(F fn)
	{
		th = std::thread([this, fn] {
			task = wt::task();
			ret = fn();
			done = true;
		});
		EXPECT_TRUE(wt::wait_until([this] { return task.load() && wt::sleeping(task.load()); }));
	}
	~waiter()
	{
		if (th.joinable())
			th.join();
	}
};

TEST(Completion, EventsAreCountedAndConsumedOneByOne)
{
	DECLARE_COMPLETION(x);
	complete(&x);
	complete(&x);
	EXPECT_TRUE(completion_done(&x));
	EXPECT_EQ(wait_for_completion_timeout(&x, 1000), 1000ul);
	EXPECT_EQ(wait_for_completion_timeout(&x, 1000), 1000ul);
	unsigned long before = wt::sleeps(wt::task());
	EXPECT_EQ(wait_for_completion_timeout(&x, 2), 0ul);
	EXPECT_EQ(wt::sleeps(wt::task()), before + 1);
	EXPECT_FALSE(completion_done(&x));
	EXPECT_TRUE(list_empty(&x.wait.task_list));
}

TEST(Completion, CompleteAllSatisfiesEveryLaterWait)
{
	struct completion x;
	init_completion(&x);
	std::vector<waiter> ws(3);
	for (auto &w : ws)
		w.start([&x] {
			wait_for_completion(&x);
			return 0L;
		});
	complete_all(&x);
	for (auto &w : ws)
		w.th.join();
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
		EXPECT_TRUE(try_wait_for_completion(&x));
	}
	EXPECT_EQ(x.done, COMPLETION_ALL);
	complete(&x);
	EXPECT_EQ(x.done, COMPLETION_ALL);
	reinit_completion(&x);
	EXPECT_FALSE(try_wait_for_completion(&x));
}

TEST(Completion, CompleteWakesTheOldestWaiter)
{
	DECLARE_COMPLETION(x);
	std::vector<waiter> ws(3);
	for (auto &w : ws)
		w.start([&x] {
			wait_for_completion(&x);
			return 0L;
		});
	complete(&x);
	ws[0].th.join();
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(ws[1].done.load());
	EXPECT_FALSE(ws[2].done.load());
	complete(&x);
	ws[1].th.join();
	EXPECT_FALSE(ws[2].done.load());
	complete(&x);
	ws[2].th.join();
	EXPECT_EQ(x.done, 0u);
}

TEST(Completion, EventAtTheLastMomentCountsAsSuccess)
{
	DECLARE_COMPLETION(x);
	struct {
		const char *what;
		long (*wait)(struct completion *x);
	} cases[] = {
		{"uninterruptible", [](struct completion *c) { return (long)wait_for_completion_timeout(c, 3); }},
		{"interruptible", [](struct completion *c) { return wait_for_completion_interruptible_timeout(c, 3); }},
		{"killable", [](struct completion *c) { return wait_for_completion_killable_timeout(c, 3); }},
		{"io", [](struct completion *c) { return (long)wait_for_completion_io_timeout(c, 3); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		wt::on_timeout([&x] { complete(&x); });
		EXPECT_EQ(c.wait(&x), 1);
		EXPECT_EQ(x.done, 0u);
	}
}

TEST(Completion, SignalsEndOnlyTheWaitsTheyMayEnd)
{
	DECLARE_COMPLETION(x);
	struct task_struct *me = wt::task();
	unsigned long before = wt::sleeps(me);

	wt::send_signal(me, false);
	EXPECT_EQ(wait_for_completion_interruptible(&x), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 100), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_state(&x, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_EQ(wt::sleeps(me), before);
	// A non-fatal signal does not end a killable wait: it times out.
	EXPECT_EQ(wait_for_completion_killable_timeout(&x, 2), 0);
	wt::send_signal(me, true);
	EXPECT_EQ(wait_for_completion_killable(&x), -ERESTARTSYS);
	EXPECT_TRUE(list_empty(&x.wait.task_list));
	wt::clear_signals(me);

	// A signal arriving during the wait consumes nothing.
	waiter w;
	w.start([&x] { return (long)wait_for_completion_interruptible(&x); });
	wt::send_signal(w.task.load(), false);
	w.th.join();
	EXPECT_EQ(w.ret.load(), -ERESTARTSYS);
	complete(&x);
	EXPECT_TRUE(try_wait_for_completion(&x));
}

TEST(Completion, TryWaitOnAnEmptyCompletionTakesNoLock)
{
	DECLARE_COMPLETION(x);
	unsigned long before = wt::irqsave_locks();
	EXPECT_FALSE(try_wait_for_completion(&x));
	EXPECT_FALSE(completion_done(&x));
	EXPECT_EQ(wt::irqsave_locks(), before);
}

// Two threads hand the turn back and forth through two completions; a
// lost wake-up leaves both asleep and the test times out.
TEST(Completion, PingPongLosesNoWakeUp)
{
	DECLARE_COMPLETION(ping);
	DECLARE_COMPLETION(pong);
	const int rounds = 5000;
	std::atomic<int> count{0};
	std::thread t([&] {
		for (int i = 0; i < rounds; i++) {
			wait_for_completion(&ping);
			count++;
			complete(&pong);
		}
	});
	for (int i = 0; i < rounds; i++) {
		complete(&ping);
		wait_for_completion(&pong);
	}
	t.join();
	EXPECT_EQ(count.load(), rounds);
	EXPECT_EQ(ping.done + pong.done, 0u);
}

TEST(Swait, WakeAllDropsTheLockBetweenWakeUps)
{
	struct {
		int waiters;
		unsigned long lock_holds;
	} cases[] = {{0, 1}, {1, 1}, {5, 5}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.waiters);
		struct swait_queue_head q;
		init_swait_queue_head(&q);
		std::atomic<bool> go{false};
		std::vector<waiter> ws(c.waiters);
		for (auto &w : ws)
			w.start([&q, &go] {
				swait_event_exclusive(q, go.load());
				return 0L;
			});
		go = true;
		unsigned long before = wt::irqsave_locks();
		swake_up_all(&q);
		EXPECT_EQ(wt::irqsave_locks() - before, c.lock_holds);
		for (auto &w : ws)
			w.th.join();
		EXPECT_FALSE(swait_active(&q));
	}
}

TEST(Swait, WakeOneTakesTheFirstInArrivalOrder)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	std::atomic<int> go{0};
	std::vector<waiter> ws(2);
	for (auto &w : ws)
		w.start([&q, &go] {
			swait_event_exclusive(q, go.load() > 0);
			go--;
			return 0L;
		});
	go = 1;
	swake_up_one(&q);
	ws[0].th.join();
	EXPECT_FALSE(ws[1].done.load());
	go = 1;
	swake_up_one(&q);
	ws[1].th.join();
}

TEST(Swait, PrepareWithPendingSignalLeavesTheQueue)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	DECLARE_SWAITQUEUE(w);
	prepare_to_swait_exclusive(&q, &w, TASK_INTERRUPTIBLE);
	EXPECT_TRUE(swait_active(&q));
	wt::send_signal(wt::task(), false);
	EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_FALSE(swait_active(&q));
	finish_swait(&q, &w);
	wt::clear_signals(wt::task());
}

} // namespace
