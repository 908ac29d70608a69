// Task work: order of running, work queued by a callback, the closed
// queue of an exiting task, cancelling and the notification modes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "wait_support.h"

#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/task_work.h>

// The task flag of an exiting task (its header clashes with the C
// library's signal definitions).
constexpr unsigned int TASK_EXITING_FLAG = 0x00000004;

namespace {

struct item {
	struct callback_head cb;
	char name;
	std::string *log;
	struct item *queue_next = nullptr; // queued by this item's callback
	bool cancel_self = false;
	bool cancelled = true;
};

void item_run(struct callback_head *cb)
{
	item *it = container_of(cb, item, cb);
	*it->log += it->name;
	if (it->cancel_self)
		it->cancelled = task_work_cancel(current, cb);
	if (it->queue_next) {
		EXPECT_EQ(task_work_add(current, &it->queue_next->cb, TWA_NONE), 0);
	}
}

void other_run(struct callback_head *cb)
{
	item_run(cb);
}

struct items {
	std::string log;
	item a{{}, 'A', &log}, b{{}, 'B', &log}, c{{}, 'C', &log};
	items()
	{
		for (item *it : {&a, &b, &c})
			init_task_work(&it->cb, item_run);
	}
};

TEST(TaskWork, RunsNewestFirstAndWorkQueuedByACallbackInTheSameRun)
{
	items w;
	w.b.queue_next = &w.c;
	ASSERT_EQ(task_work_add(current, &w.a.cb, TWA_NONE), 0);
	ASSERT_EQ(task_work_add(current, &w.b.cb, TWA_NONE), 0);
	EXPECT_TRUE(task_work_pending(current));
	task_work_run();
	EXPECT_EQ(w.log, "BAC");
	EXPECT_FALSE(task_work_pending(current));
	task_work_run();
	EXPECT_EQ(w.log, "BAC");
}

TEST(TaskWork, CancelTakesQueuedEntriesOnly)
{
	items w;
	init_task_work(&w.b.cb, other_run);
	init_task_work(&w.c.cb, other_run);
	ASSERT_EQ(task_work_add(current, &w.a.cb, TWA_NONE), 0);
	ASSERT_EQ(task_work_add(current, &w.b.cb, TWA_NONE), 0);
	ASSERT_EQ(task_work_add(current, &w.c.cb, TWA_NONE), 0);
	// The newest entry with that function.
	EXPECT_EQ(task_work_cancel_func(current, other_run), &w.c.cb);
	EXPECT_TRUE(task_work_cancel(current, &w.a.cb));
	EXPECT_FALSE(task_work_cancel(current, &w.a.cb));
	// An entry that already started running is no longer queued.
	w.b.cancel_self = true;
	task_work_run();
	EXPECT_EQ(w.log, "B");
	EXPECT_FALSE(w.b.cancelled);
	EXPECT_EQ(task_work_cancel_func(current, other_run), nullptr);
}

TEST(TaskWork, ExitingTaskClosesItsQueue)
{
	std::thread t([] {
		items w;
		ASSERT_EQ(task_work_add(current, &w.a.cb, TWA_NONE), 0);
		current->flags |= TASK_EXITING_FLAG;
		task_work_run();
		EXPECT_EQ(w.log, "A");
		EXPECT_EQ(task_work_add(current, &w.b.cb, TWA_RESUME), -ESRCH);
		task_work_run();
		EXPECT_EQ(w.log, "A");
	});
	t.join();
}

TEST(TaskWork, NotificationModes)
{
	struct {
		const char *what;
		enum task_work_notify_mode mode;
		bool sleeping; // the target sleeps interruptibly
		unsigned long flag;
		bool woken;
		unsigned long kicks;
	} cases[] = {
		{"none", TWA_NONE, false, 0, false, 0},
		{"resume", TWA_RESUME, false, _TIF_RESUME_NOTIFY, false, 1},
		{"signal, sleeping target", TWA_SIGNAL, true, _TIF_SIGNAL_NOTIFY, true, 0},
		{"signal, running target", TWA_SIGNAL, false, _TIF_SIGNAL_NOTIFY, false, 1},
		{"signal without IPI, sleeping target", TWA_SIGNAL_NO_IPI, true, _TIF_SIGNAL_NOTIFY, true, 0},
		{"signal without IPI, running target", TWA_SIGNAL_NO_IPI, false, _TIF_SIGNAL_NOTIFY, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::atomic<struct task_struct *> target{nullptr};
		std::atomic<bool> go{false}, woke{false};
		std::string log;
		std::thread t([&] {
			target = current;
			if (c.sleeping) {
				set_current_state(TASK_INTERRUPTIBLE);
				schedule();
				woke = true;
			}
			while (!go.load())
				std::this_thread::yield();
			task_work_run();
		});
		ASSERT_TRUE(wt::wait_until([&] { return target.load() && (!c.sleeping || wt::sleeping(target.load())); }));
		item it{{}, 'X', &log};
		init_task_work(&it.cb, item_run);
		unsigned long kicks = wt::kicks();
		ASSERT_EQ(task_work_add(target.load(), &it.cb, c.mode), 0);
		EXPECT_EQ(target.load()->thread_info.flags & (_TIF_RESUME_NOTIFY | _TIF_SIGNAL_NOTIFY), c.flag);
		EXPECT_EQ(wt::kicks() - kicks, c.kicks);
		if (c.woken) {
			EXPECT_TRUE(wt::wait_until([&] { return woke.load(); }));
		} else if (c.sleeping) {
			EXPECT_TRUE(wt::sleeping(target.load()));
		}
		// A second add finds the flag set: no second kick.
		item again{{}, 'Y', &log};
		init_task_work(&again.cb, item_run);
		ASSERT_EQ(task_work_add(target.load(), &again.cb, c.mode), 0);
		EXPECT_EQ(wt::kicks() - kicks, c.kicks);
		if (c.sleeping && !c.woken)
			wake_up_process(target.load());
		go = true;
		t.join();
		EXPECT_EQ(log, "YX");
	}
}

TEST(TaskWork, UnknownModeWarnsAndKeepsTheWork)
{
	items w;
	EXPECT_EQ(task_work_add(current, &w.a.cb, (enum task_work_notify_mode)7), 0);
	// The warning is printed once per boot.
	EXPECT_GE(wt::warnings(), 1ul);
	task_work_run();
	EXPECT_EQ(w.log, "A");
}

} // namespace
