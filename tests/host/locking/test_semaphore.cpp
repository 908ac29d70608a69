// Counting semaphores on host threads.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/semaphore.h>

namespace {
unsigned int count_of(struct semaphore *s)
{
	return __atomic_load_n(&s->count, __ATOMIC_SEQ_CST);
}
} // namespace

// down_trylock on an empty semaphore fails and leaves it empty; a
// subtraction done before the test would wrap the unsigned count.
TEST(Semaphore, TrylockOnEmptyLeavesItEmpty)
{
	static const struct {
		unsigned int count;
		int ret;
		unsigned int after;
	} cases[] = {{0, 1, 0}, {1, 0, 0}, {3, 0, 2}};
	for (const auto &c : cases) {
		DEFINE_SEMAPHORE(s, c.count);
		EXPECT_EQ(down_trylock(&s), c.ret) << c.count;
		EXPECT_EQ(count_of(&s), c.after) << c.count;
	}
	DEFINE_SEMAPHORE(s, 0);
	EXPECT_EQ(down_trylock(&s), 1);
	EXPECT_EQ(down_trylock(&s), 1);
	EXPECT_EQ(down_timeout(&s, 0), -ETIME);
	EXPECT_EQ(count_of(&s), 0u);
}

// Count 2 admits two; the third sleeps until up hands it the unit, which
// never passes through the count.
TEST(Semaphore, ThirdDownSleepsUntilUp)
{
	lt::set_cpu(0);
	DEFINE_SEMAPHORE(s, 2);
	down(&s);
	EXPECT_EQ(down_interruptible(&s), 0);
	EXPECT_EQ(count_of(&s), 0u);
	std::atomic<bool> done{false};
	std::atomic<struct task_struct *> t{nullptr};
	std::thread th([&] {
		lt::set_cpu(1);
		t = lt::task();
		down(&s);
		done = true;
	});
	ASSERT_TRUE(lt::wait_until([&] { return t.load() && lt::sleeping(t.load()); }));
	EXPECT_FALSE(done.load());
	up(&s);
	th.join();
	EXPECT_TRUE(done.load());
	EXPECT_EQ(count_of(&s), 0u);
	EXPECT_TRUE(list_empty(&s.wait_list));
	up(&s);
	up(&s);
	EXPECT_EQ(count_of(&s), 2u);
}

TEST(Semaphore, TimeoutsAndSignals)
{
	enum kind { KILLABLE, INTERRUPTIBLE, TIMEOUT };
	static const struct {
		kind k;
		bool fatal;
		int ret;  // 1: keeps sleeping until up
	} cases[] = {
		{INTERRUPTIBLE, false, -EINTR},
		{KILLABLE, false, 1},
		{KILLABLE, true, -EINTR},
		{TIMEOUT, false, -ETIME},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "kind " << c.k << " fatal " << c.fatal);
		DEFINE_SEMAPHORE(s, 0);
		std::atomic<int> ret{1};
		std::atomic<struct task_struct *> t{nullptr};
		std::thread th([&] {
			lt::set_cpu(1);
			t = lt::task();
			switch (c.k) {
			case KILLABLE:
				ret = down_killable(&s);
				break;
			case INTERRUPTIBLE:
				ret = down_interruptible(&s);
				break;
			case TIMEOUT:
				ret = down_timeout(&s, 5);
				break;
			}
			lt::clear_signals(lt::task());
		});
		ASSERT_TRUE(lt::wait_until([&] { return t.load() && (lt::sleeping(t.load()) || ret.load() != 1); }));
		if (c.k != TIMEOUT)
			lt::send_signal(t.load(), c.fatal);
		if (c.ret != 1) {
			ASSERT_TRUE(lt::wait_until([&] { return ret.load() != 1; }));
			EXPECT_EQ(ret.load(), c.ret);
			EXPECT_GE(lt::sleeps(t.load()), 1u);
		} else {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			EXPECT_EQ(ret.load(), 1);
			up(&s);
		}
		th.join();
		if (c.ret == 1) {
			EXPECT_EQ(ret.load(), 0);
		}
		EXPECT_EQ(count_of(&s), 0u);
		EXPECT_TRUE(list_empty(&s.wait_list));
	}
}
