// The task freezer's per-task side. Decisions are made under freezer_lock
// (interrupts saved): a task clearing PF_NOFREEZE is either seen by a
// later freeze_task or sees the freezing condition itself. State changes
// of another task go through task_call_func, which holds its run-queue
// state stable, so it cannot wake between the test and the store of
// TS_FROZEN.
#include <orvek/bug.h>
#include <orvek/freezer.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>

DEFINE_STATIC_KEY_FALSE(freezer_active);
bool pm_freezing;
bool pm_nosig_freezing;
DEFINE_SPINLOCK(freezer_lock);

extern "C" bool freezing_slow_path(struct task_struct *p)
{
	if (p->flags & (PF_NOFREEZE | PF_SUSPEND_TASK))
		return false;
	// A dying out-of-memory victim must be allowed to exit.
	if (__atomic_load_n(&p->thread_info.flags, __ATOMIC_RELAXED) & (1UL << TIF_MEMDIE))
		return false;
	if (pm_nosig_freezing || cgroup_freezing(p))
		return true;
	if (pm_freezing && !(p->flags & PF_KTHREAD))
		return true;
	return false;
}

extern "C" bool frozen(struct task_struct *p)
{
	return READ_ONCE(p->__state) & TS_FROZEN;
}

extern "C" bool __refrigerator(bool check_kthr_stop)
{
	unsigned int state = READ_ONCE(current->__state);
	bool was_frozen = false;

	WARN_ON_ONCE(state && !(state & TS_NORMAL));
	pr_debug("%s entered refrigerator\n", current->comm);

	for (;;) {
		bool freeze;

		set_current_state(TS_FROZEN);
		{
			spin_lock_irqsave_guard g(&freezer_lock);
			freeze = freezing(current) && !(check_kthr_stop && kthread_should_stop());
		}
		if (!freeze)
			break;
		was_frozen = true;
		schedule();
	}
	__set_current_state(TS_RUNNING);

	pr_debug("%s left refrigerator\n", current->comm);
	return was_frozen;
}

// Called through task_call_func: p's run-queue state is stable.
static int __set_task_frozen(struct task_struct *p, void *arg)
{
	(void)arg;
	unsigned int state = READ_ONCE(p->__state);

	if (task_on_rq_queued(p))
		return 0;
	if (p != current && task_on_cpu(p))
		return 0;
	if (!(state & (TS_FREEZABLE | TS_STOPPED | TS_TRACED)))
		return 0;
	// A freezable sleep outside the normal sleeping states makes no sense.
	if (state & TS_FREEZABLE)
		WARN_ON_ONCE(!(state & TS_NORMAL));

	WRITE_ONCE(p->__state, TS_FROZEN);
	return TS_FROZEN;
}

static bool __freeze_task(struct task_struct *p)
{
	return task_call_func(p, __set_task_frozen, nullptr);
}

// A signal wake-up with no signal: the task passes a freezing point on
// its way back to user mode.
static void fake_signal_wake_up(struct task_struct *p)
{
	struct sighand_struct *sighand = READ_ONCE(p->sighand);

	if (!sighand)
		return;
	spin_lock_irqsave_guard g(&sighand->siglock);
	signal_wake_up_state(p, 0);
}

extern "C" bool freeze_task(struct task_struct *p)
{
	spin_lock_irqsave_guard g(&freezer_lock);

	if (!freezing(p) || frozen(p) || __freeze_task(p))
		return false;

	if (!(p->flags & PF_KTHREAD))
		fake_signal_wake_up(p);
	else
		wake_up_state(p, TS_INTERRUPTIBLE | TS_UNINTERRUPTIBLE);
	return true;
}

// Puts a frozen task back into the stopped or traced state it froze in.
static int __set_task_special(struct task_struct *p, void *arg)
{
	(void)arg;
	unsigned int state = 0;

	if (p->jobctl & JOBCTL_TRACED)
		state = TS_TRACED;
	else if (p->jobctl & JOBCTL_STOPPED)
		state = TS_WAKEKILL | TS_STOPPED;

	if (state)
		WRITE_ONCE(p->__state, state);
	return (int)state;
}

extern "C" void __thaw_task(struct task_struct *p)
{
	spin_lock_irqsave_guard g(&freezer_lock);
	struct sighand_struct *sighand = READ_ONCE(p->sighand);

	if (sighand) {
		bool special;
		{
			spin_lock_irqsave_guard s(&sighand->siglock);
			special = task_call_func(p, __set_task_special, nullptr);
		}
		if (special)
			return;
	}
	wake_up_state(p, TS_FROZEN);
}

extern "C" bool set_freezable(void)
{
	might_sleep();

	{
		spin_lock_irqsave_guard g(&freezer_lock);
		current->flags &= ~PF_NOFREEZE;
	}
	return try_to_freeze();
}
