// Wait queues and bit waits: queue order, exclusive counts, bookmarked
// walks, signals while preparing to wait, and hashed bit waits.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "wait_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/sched.h>
#include <orvek/wait.h>
#include <orvek/wait_bit.h>

namespace {

// An entry whose wake function records its name and answers ret.
struct probe {
	struct wait_queue_entry wq;
	std::string name;
	int ret = 1;
	std::vector<std::string> *log;
};

int probe_wake(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	(void)mode;
	(void)flags;
	(void)key;
	probe *p = container_of(wq_entry, probe, wq);
	p->log->push_back(p->name);
	return p->ret;
}

struct queue_fixture {
	struct wait_queue_head head;
	std::deque<probe> probes;
	std::vector<std::string> log;
	queue_fixture() { init_waitqueue_head(&head); }
	// kind: 'p' priority, 'n' non-exclusive, 'x' exclusive.
	probe &add(char kind, const std::string &name, int ret = 1)
	{
		probes.emplace_back();
		probe &p = probes.back();
		init_waitqueue_func_entry(&p.wq, probe_wake);
		p.name = name;
		p.ret = ret;
		p.log = &log;
		if (kind == 'p')
			add_wait_queue_priority(&head, &p.wq);
		else if (kind == 'x')
			add_wait_queue_exclusive(&head, &p.wq);
		else
			add_wait_queue(&head, &p.wq);
		return p;
	}
	std::string order()
	{
		std::string s;
		for (auto &n : log)
			s += (s.empty() ? "" : " ") + n;
		return s;
	}
};

struct wake_case {
	const char *what;
	const char *adds; // kind letters in order of adding, named by position
	int special;	   // this entry's wake function answers special_ret
	int special_ret;
	int nr;
	const char *woken;
	int result;
};

TEST(WaitQueue, WakeOrderAndExclusiveCounts)
{
	const wake_case cases[] = {
		{"two plain, three exclusive, nr 1", "nnxxx", -1, 1, 1, "1 0 2", 1},
		{"two plain, three exclusive, nr 0 wakes all", "nnxxx", -1, 1, 0, "1 0 2 3 4", 3},
		{"two plain, three exclusive, nr 2", "nnxxx", -1, 1, 2, "1 0 2 3", 2},
		{"priority twice, then plain", "ppn", -1, 1, 0, "0 1 2", 2},
		{"plain after priority goes behind it, newest plain first", "npnn", -1, 1, 0, "1 3 2 0", 1},
		{"exclusive entries go to the tail", "xnx", -1, 1, 0, "1 0 2", 2},
		{"a negative answer stops the walk", "nnnn", 2, -1, 0, "3 2", 0},
		{"an exclusive entry that declines does not count", "xxx", 0, 0, 1, "0 1", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		queue_fixture f;
		for (int i = 0; c.adds[i]; i++)
			f.add(c.adds[i], std::to_string(i), i == c.special ? c.special_ret : 1);
		EXPECT_EQ(__wake_up(&f.head, TASK_NORMAL, c.nr, nullptr), c.result);
		EXPECT_EQ(f.order(), c.woken);
	}
}

TEST(WaitQueue, BookmarkedWalkBatches)
{
	struct {
		int waiters;
		unsigned long lock_holds;
	} cases[] = {{1, 1}, {65, 1}, {66, 2}, {130, 2}, {131, 3}, {150, 3}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.waiters);
		queue_fixture f;
		for (int i = 0; i < c.waiters; i++)
			f.add('x', std::to_string(i));
		unsigned long before = wt::irqsave_locks();
		EXPECT_EQ(__wake_up(&f.head, TASK_NORMAL, 0, nullptr), c.waiters);
		EXPECT_EQ(wt::irqsave_locks() - before, c.lock_holds);
		ASSERT_EQ(f.log.size(), (size_t)c.waiters);
		for (int i = 0; i < c.waiters; i++)
			EXPECT_EQ(f.log[i], std::to_string(i));
	}
}

TEST(WaitQueue, BookmarkedWalkStopsAtExclusiveLimitAcrossBatches)
{
	queue_fixture f;
	for (int i = 0; i < 100; i++)
		f.add('x', std::to_string(i));
	EXPECT_EQ(__wake_up(&f.head, TASK_NORMAL, 70, nullptr), 70);
	EXPECT_EQ(f.log.size(), 70u);
	// No bookmark is left on the queue.
	EXPECT_EQ(list_count_nodes(&f.head.head), 100u);
}

TEST(WaitQueue, PrepareToWaitExclusiveReportsEmptyQueue)
{
	struct wait_queue_head head;
	init_waitqueue_head(&head);
	struct wait_queue_entry a, b;
	init_wait_entry(&a, 0);
	init_wait_entry(&b, 0);
	EXPECT_TRUE(prepare_to_wait_exclusive(&head, &a, TASK_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&head, &a, TASK_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&head, &b, TASK_UNINTERRUPTIBLE));
	finish_wait(&head, &a);
	finish_wait(&head, &b);
	EXPECT_TRUE(list_empty(&head.head));
}

TEST(WaitQueue, PrepareToWaitEventWithPendingSignal)
{
	struct {
		const char *what;
		int state;
		bool fatal;
		long result;
		bool queued;
	} cases[] = {
		{"interruptible, any signal", TASK_INTERRUPTIBLE, false, -ERESTARTSYS, false},
		{"killable, non-fatal signal", TASK_KILLABLE, false, 0, true},
		{"killable, fatal signal", TASK_KILLABLE, true, -ERESTARTSYS, false},
		{"uninterruptible, fatal signal", TASK_UNINTERRUPTIBLE, true, 0, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct wait_queue_head head;
		init_waitqueue_head(&head);
		struct wait_queue_entry e;
		init_wait_entry(&e, 0);
		wt::send_signal(wt::task(), c.fatal);
		// Already queued: a signal takes it off again.
		add_wait_queue(&head, &e);
		EXPECT_EQ(prepare_to_wait_event(&head, &e, c.state), c.result);
		EXPECT_EQ(!list_empty(&head.head), c.queued);
		finish_wait(&head, &e);
		wt::clear_signals(wt::task());
		EXPECT_TRUE(list_empty(&head.head));
	}
}

TEST(WaitQueue, WaitEventInterruptibleReturnsOnSignal)
{
	DECLARE_WAIT_QUEUE_HEAD(head);
	std::atomic<bool> cond{false};
	std::atomic<struct task_struct *> waiter{nullptr};
	std::atomic<int> ret{1};
	std::thread t([&] {
		waiter = wt::task();
		ret = wait_event_interruptible(head, cond.load());
	});
	ASSERT_TRUE(wt::wait_until([&] { return waiter.load() && wt::sleeping(waiter.load()); }));
	wt::send_signal(waiter.load(), false);
	t.join();
	EXPECT_EQ(ret.load(), -ERESTARTSYS);
	EXPECT_TRUE(list_empty(&head.head));
}

TEST(WaitQueue, WaitEventTimeoutReturnsOneWhenConditionArrivesAtTheEdge)
{
	DECLARE_WAIT_QUEUE_HEAD(head);
	bool cond = false;
	wt::on_timeout([&] { cond = true; });
	EXPECT_EQ(wait_event_timeout(head, cond, 5), 1);
	cond = false;
	EXPECT_EQ(wait_event_timeout(head, cond, 3), 0);
}

// Two threads bounce a counter through wait_event and wake_up; a lost
// wake-up leaves one of them asleep for ever and the test times out.
TEST(WaitQueue, PingPongLosesNoWakeUp)
{
	DECLARE_WAIT_QUEUE_HEAD(head);
	std::atomic<int> turn{0};
	const int rounds = 5000;
	auto player = [&](int me) {
		for (int i = 0; i < rounds; i++) {
			wait_event(head, turn.load() % 2 == me);
			turn++;
			wake_up_all(&head);
		}
	};
	std::thread a(player, 0), b(player, 1);
	a.join();
	b.join();
	EXPECT_EQ(turn.load(), 2 * rounds);
}

TEST(WaitQueue, WaitWokenSeesAnEarlierWakeUp)
{
	struct wait_queue_head head;
	init_waitqueue_head(&head);
	DEFINE_WAIT_FUNC(e, woken_wake_function);
	add_wait_queue(&head, &e);
	wake_up(&head);
	unsigned long before = wt::sleeps(wt::task());
	EXPECT_EQ(wait_woken(&e, TASK_INTERRUPTIBLE, 50), 50);
	EXPECT_EQ(wt::sleeps(wt::task()), before);
	EXPECT_FALSE(e.flags & WQF_WOKEN);
	remove_wait_queue(&head, &e);
}

// ---- bit and variable waits ----

// Two words whose bit 0 shares a table head.
std::pair<unsigned long *, unsigned long *> colliding_words(std::vector<unsigned long> &words)
{
	for (size_t i = 0; i < words.size(); i++)
		for (size_t j = i + 1; j < words.size(); j++)
			if (bit_waitqueue(&words[i], 0) == bit_waitqueue(&words[j], 0))
				return {&words[i], &words[j]};
	return {nullptr, nullptr};
}

TEST(BitWait, HashMatchesTheMultiplicativeHash)
{
	unsigned long word;
	struct wait_queue_head *base = bit_waitqueue(nullptr, 0);
	unsigned long val = ((unsigned long)&word << 6) | 5;
	EXPECT_EQ(bit_waitqueue(&word, 5) - base, (long)((val * 0x61C8864680B583EBULL) >> 56));
	EXPECT_EQ(__var_waitqueue(&word) - base, (long)(((unsigned long)&word * 0x61C8864680B583EBULL) >> 56));
}

TEST(BitWait, WakeOfASharedHeadReachesOnlyItsOwnWord)
{
	wait_bit_init();
	std::vector<unsigned long> words(600, 0);
	auto [a, b] = colliding_words(words);
	ASSERT_NE(a, nullptr);
	*a = 1;
	*b = 1;
	std::atomic<struct task_struct *> waiter{nullptr};
	std::atomic<int> ret{1};
	std::thread t([&] {
		waiter = wt::task();
		ret = wait_on_bit(a, 0, TASK_UNINTERRUPTIBLE);
	});
	ASSERT_TRUE(wt::wait_until([&] { return waiter.load() && wt::sleeping(waiter.load()); }));
	unsigned long sleeps = wt::sleeps(waiter.load());

	clear_and_wake_up_bit(0, b);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_TRUE(wt::sleeping(waiter.load()));
	EXPECT_EQ(wt::sleeps(waiter.load()), sleeps);

	clear_and_wake_up_bit(0, a);
	t.join();
	EXPECT_EQ(ret.load(), 0);
}

int failing_release_action(struct wait_bit_key *key, int mode)
{
	(void)mode;
	clear_bit(key->bit_nr, (unsigned long *)key->flags);
	return -EINTR;
}

TEST(BitWait, LockWhoseActionFailsAsTheBitIsReleasedOwnsTheBit)
{
	unsigned long word = 1;
	struct wait_queue_head *head = bit_waitqueue(&word, 0);
	EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 0, failing_release_action, TASK_INTERRUPTIBLE), 0);
	EXPECT_EQ(word, 1ul);
	EXPECT_TRUE(list_empty(&head->head));
}

TEST(BitWait, TimeoutPastItsDeadlineReturnsEagainWithoutSleeping)
{
	struct wait_bit_key key = {nullptr, 0, jiffies - 1};
	unsigned long before = wt::sleeps(wt::task());
	EXPECT_EQ(bit_wait_timeout(&key, TASK_UNINTERRUPTIBLE), -EAGAIN);
	key.timeout = jiffies;
	EXPECT_EQ(bit_wait_io_timeout(&key, TASK_UNINTERRUPTIBLE), -EAGAIN);
	EXPECT_EQ(wt::sleeps(wt::task()), before);
}

TEST(BitWait, InterruptibleBitWaitEndsWithEintr)
{
	unsigned long word = 1;
	std::atomic<struct task_struct *> waiter{nullptr};
	std::atomic<int> ret{1};
	std::thread t([&] {
		waiter = wt::task();
		ret = wait_on_bit(&word, 0, TASK_INTERRUPTIBLE);
	});
	ASSERT_TRUE(wt::wait_until([&] { return waiter.load() && wt::sleeping(waiter.load()); }));
	wt::send_signal(waiter.load(), false);
	t.join();
	EXPECT_EQ(ret.load(), -EINTR);
	EXPECT_TRUE(list_empty(&bit_waitqueue(&word, 0)->head));
}

TEST(VarWait, WaiterWakesOnItsVariableOnly)
{
	std::atomic<int> var{0}, other{0};
	std::atomic<struct task_struct *> waiter{nullptr};
	std::thread t([&] {
		waiter = wt::task();
		wait_var_event(&var, var.load() == 1);
	});
	ASSERT_TRUE(wt::wait_until([&] { return waiter.load() && wt::sleeping(waiter.load()); }));
	unsigned long sleeps = wt::sleeps(waiter.load());
	other = 1;
	wake_up_var(&other);
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(wt::sleeps(waiter.load()), sleeps);
	EXPECT_TRUE(wt::sleeping(waiter.load()));
	var = 1;
	wake_up_var(&var);
	t.join();
}

} // namespace
