// The freezer's checks: who is to freeze, freezing a sleeping task
// directly or waking it, thawing back into a stopped state, and the
// refrigerator of a task that freezes itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wait_support.h"

#include <orvek/freezer.h>
#include <orvek/sched.h>

namespace {

// Task flags of the freezer's tests (their header clashes with the C
// library's signal definitions).
constexpr unsigned int NOFREEZE = 0x00008000;

struct freezer_fixture {
	freezer_fixture() { static_branch_enable(&freezer_active); }
	~freezer_fixture()
	{
		pm_freezing = false;
		pm_nosig_freezing = false;
		wt::set_cgroup_freezing(false);
		static_branch_disable(&freezer_active);
	}
};

TEST(Freezer, WhoIsToFreeze)
{
	struct {
		const char *what;
		unsigned int flags;
		bool memdie, pm, nosig, cgroup;
		bool result;
	} cases[] = {
		{"nothing freezing", 0, false, false, false, false, false},
		{"user task, user-only freeze", 0, false, true, false, false, true},
		{"kernel thread, user-only freeze", PF_KTHREAD, false, true, false, false, false},
		{"kernel thread, full freeze", PF_KTHREAD, false, true, true, false, true},
		{"no-freeze task, its group freezing", NOFREEZE, false, false, false, true, false},
		{"no-freeze task, full freeze", NOFREEZE, false, true, true, false, false},
		{"suspending task, full freeze", PF_SUSPEND_TASK, false, true, true, false, false},
		{"out-of-memory victim, full freeze", 0, true, true, true, false, false},
		{"kernel thread, its group freezing", PF_KTHREAD, false, false, false, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		freezer_fixture f;
		struct task_struct *p = wt::new_task();
		p->flags = c.flags;
		if (c.memdie)
			p->thread_info.flags |= 1UL << TIF_MEMDIE;
		pm_freezing = c.pm;
		pm_nosig_freezing = c.nosig;
		wt::set_cgroup_freezing(c.cgroup);
		EXPECT_EQ(freezing(p), c.result);
		static_branch_disable(&freezer_active);
		EXPECT_FALSE(freezing(p));
	}
}

TEST(Freezer, FreezableSleeperFreezesDirectlyAndThaws)
{
	freezer_fixture f;
	pm_freezing = true;
	std::atomic<struct task_struct *> task{nullptr};
	std::thread t([&] {
		task = current;
		set_current_state(TS_INTERRUPTIBLE | TS_FREEZABLE);
		schedule();
	});
	ASSERT_TRUE(wt::wait_until([&] { return task.load() && wt::sleeping(task.load()); }));
	unsigned long wakeups = wt::signal_wake_ups();
	EXPECT_FALSE(freeze_task(task.load()));
	EXPECT_TRUE(frozen(task.load()));
	EXPECT_EQ(wt::signal_wake_ups(), wakeups);
	// Already frozen: nothing more to do.
	EXPECT_FALSE(freeze_task(task.load()));
	__thaw_task(task.load());
	t.join();
	EXPECT_FALSE(frozen(task.load()));
}

TEST(Freezer, RunningTasksAreWokenToAFreezingPoint)
{
	freezer_fixture f;
	pm_freezing = true;
	pm_nosig_freezing = true;
	struct task_struct *user = wt::new_task();
	user->sighand = wt::new_sighand();
	unsigned long wakeups = wt::signal_wake_ups();
	EXPECT_TRUE(freeze_task(user));
	EXPECT_EQ(wt::signal_wake_ups(), wakeups + 1);
	EXPECT_FALSE(frozen(user));

	struct task_struct *kthread = wt::new_task();
	kthread->flags = PF_KTHREAD;
	EXPECT_TRUE(freeze_task(kthread));
	EXPECT_EQ(wt::signal_wake_ups(), wakeups + 1);
}

TEST(Freezer, ThawRestoresTheStateTheTaskFrozeIn)
{
	struct {
		const char *what;
		unsigned long jobctl;
		unsigned int state;
	} cases[] = {
		{"group stop", JOBCTL_STOPPED, TS_WAKEKILL | TS_STOPPED},
		{"ptrace stop", JOBCTL_TRACED | JOBCTL_STOPPED, TS_TRACED},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct task_struct *p = wt::new_task();
		p->sighand = wt::new_sighand();
		p->jobctl = c.jobctl;
		p->__state = TS_FROZEN;
		__thaw_task(p);
		EXPECT_EQ(p->__state, c.state);
	}
}

TEST(Freezer, RefrigeratorHoldsTheTaskUntilThawed)
{
	freezer_fixture f;
	pm_nosig_freezing = true;
	std::atomic<struct task_struct *> task{nullptr};
	std::atomic<int> froze{-1};
	std::thread t([&] {
		task = current;
		froze = try_to_freeze();
	});
	ASSERT_TRUE(wt::wait_until([&] { return task.load() && wt::sleeping(task.load()); }));
	EXPECT_TRUE(frozen(task.load()));
	// A thaw while the freeze still holds puts it back to sleep.
	__thaw_task(task.load());
	ASSERT_TRUE(wt::wait_until([&] { return wt::sleeping(task.load()) && frozen(task.load()); }));
	EXPECT_EQ(froze.load(), -1);
	pm_nosig_freezing = false;
	__thaw_task(task.load());
	t.join();
	EXPECT_EQ(froze.load(), 1);
	EXPECT_FALSE(frozen(task.load()));
}

TEST(Freezer, SetFreezableClearsNoFreeze)
{
	freezer_fixture f;
	current->flags |= NOFREEZE;
	EXPECT_FALSE(set_freezable());
	EXPECT_FALSE(current->flags & NOFREEZE);
}

} // namespace
