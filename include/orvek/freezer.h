// The task freezer's checks: whether a task is to freeze now, entering
// and leaving the frozen state, and making kernel threads freezable. The
// suspend code drives pm_freezing and pm_nosig_freezing; the control-group
// freezer answers cgroup_freezing.
#pragma once

#include <orvek/compiler.h>
#include <orvek/jump_label.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>

// The task driving a suspend; it never freezes.
#define PF_SUSPEND_TASK 0x80000000u
// Thread flag of a victim of the out-of-memory killer.
#define TIF_MEMDIE 20
// Job-control bits of a task sleeping in a group stop or a ptrace stop.
#define JOBCTL_STOPPED_BIT 26
#define JOBCTL_TRACED_BIT 27
#define JOBCTL_STOPPED (1UL << JOBCTL_STOPPED_BIT)
#define JOBCTL_TRACED (1UL << JOBCTL_TRACED_BIT)

// Enabled while any freezing is in progress; the freezing test is a no-op
// otherwise.
extern struct static_key_false freezer_active;
// Written by the suspend code under freezer_lock's rules.
extern bool pm_freezing;
extern bool pm_nosig_freezing;
extern spinlock_t freezer_lock;

__BEGIN_DECLS
bool freezing_slow_path(struct task_struct *p);
bool frozen(struct task_struct *p);
// Asks p to freeze; true when a wake-up was sent.
bool freeze_task(struct task_struct *p);
void __thaw_task(struct task_struct *p);
bool __refrigerator(bool check_kthr_stop);
bool set_freezable(void);
// Whether p's control group is freezing.
bool cgroup_freezing(struct task_struct *p);
__END_DECLS

static inline bool freezing(struct task_struct *p)
{
	if (static_branch_unlikely(&freezer_active))
		return freezing_slow_path(p);
	return false;
}

// Freezes the current task if a freeze is pending; true if it froze.
static inline bool try_to_freeze(void)
{
	might_sleep();
	if (likely(!freezing(current)))
		return false;
	return __refrigerator(false);
}
