// Job control and parent notification: the jobctl pending bits, group
// stop bookkeeping and the stop itself, the orphaned-group test, and the
// SIGCHLD reports of a child's exit, stop and continuation.
//
// Locking: jobctl, group_stop_count and the group flags under siglock;
// tasklist_lock (read) is taken before a parent's siglock and never with
// the child's siglock held.
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/user_namespace.h>
#include <orvek/task_work.h>
#include <orvek/wait_bit.h>

#include "signal_internal.h"

#define JOBCTL_SETTABLE (JOBCTL_STOP_SIGMASK | JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME | JOBCTL_TRAP_MASK | \
			 JOBCTL_TRAPPING)

extern "C" bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JOBCTL_SETTABLE);
	BUG_ON((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));

	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;
	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

extern "C" void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		task->jobctl &= ~JOBCTL_TRAPPING;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&task->jobctl, JOBCTL_TRAPPING_BIT);
	}
}

extern "C" void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JOBCTL_PENDING_MASK);

	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

// Consumes task's share of a group stop; true when it completed the stop
// and the parent must be told.
extern "C" bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));
	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		WARN_ON_ONCE(sig->flags & SIGNAL_GROUP_EXIT);
		sig->flags = (sig->flags & ~(SIGNAL_STOP_STOPPED | SIGNAL_STOP_CONTINUED | SIGNAL_CLD_MASK)) |
			     SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

extern "C" void task_join_group_stop(struct task_struct *task)
{
	unsigned long mask = current->jobctl & JOBCTL_STOP_SIGMASK;
	struct signal_struct *sig = current->signal;

	if (sig->group_stop_count) {
		sig->group_stop_count++;
		mask |= JOBCTL_STOP_CONSUME;
	} else if (!(sig->flags & SIGNAL_STOP_STOPPED)) {
		return;
	}
	task_set_jobctl_pending(task, mask | JOBCTL_STOP_PENDING);
}

extern "C" bool do_signal_stop(int signr)
{
	struct signal_struct *sig = current->signal;

	if (!(current->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned long gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		struct task_struct *t;

		// A racing SIGCONT or SIGKILL cancelled the dequeued stop.
		if (!(current->jobctl & JOBCTL_STOP_DEQUEUED) || unlikely(sig->flags & SIGNAL_GROUP_EXIT) ||
		    unlikely(sig->group_exec_task))
			return false;
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(current, (unsigned long)signr | gstop))
			sig->group_stop_count++;
		for_each_thread(current, t) {
			if (t == current)
				continue;
			if (!(t->jobctl & JOBCTL_STOPPED) && task_set_jobctl_pending(t, (unsigned long)signr | gstop)) {
				sig->group_stop_count++;
				if (likely(!(t->ptrace & PT_SEIZED)))
					signal_wake_up(t, false);
				else
					ptrace_trap_notify(t);
			}
		}
	}

	if (likely(!current->ptrace)) {
		bool notify = false;

		if (task_participate_group_stop(current))
			notify = true;
		current->jobctl |= JOBCTL_STOPPED;
		set_special_state(TASK_WAKEKILL | TS_STOPPED);
		spin_unlock_irq(&current->sighand->siglock);

		if (notify) {
			read_lock(&tasklist_lock);
			do_notify_parent_cldstop(current, false, CLD_STOPPED);
			read_unlock(&tasklist_lock);
		}
		// The cgroup freezer's accounting of a stopped task joins here.
		schedule();
		return true;
	}
	// A traced task reports the stop to its tracer as a trap.
	task_set_jobctl_pending(current, JOBCTL_TRAP_STOP);
	return false;
}

// ---- orphaned process groups ----

// Whether every member of pgrp other than ignored_task has its parent
// outside the group's session or inside the group itself.
static bool will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task)
{
	struct task_struct *p = nullptr;

	do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if ((p == ignored_task) || (p->exit_state && thread_group_empty(p)) ||
		    task_pid(p->real_parent) == nullptr || p->real_parent->tgid == 1)
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p))
			return false;
	} while_each_pid_task(pgrp, PIDTYPE_PGID, p);
	return true;
}

static bool has_stopped_jobs(struct pid *pgrp)
{
	struct task_struct *p = nullptr;

	do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return true;
	} while_each_pid_task(pgrp, PIDTYPE_PGID, p);
	return false;
}

extern "C" void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = task_pgrp(tsk);
	struct task_struct *ignored_task = tsk;

	if (!parent)
		// tsk exits: its parent was the group's link outside.
		parent = tsk->real_parent;
	else
		// tsk's parent exits: tsk was the link outside.
		ignored_task = nullptr;

	// A group orphaned with stopped members would wait for ever: hang
	// them up and let them go on.
	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

extern "C" bool is_current_pgrp_orphaned(void)
{
	bool retval;

	read_lock(&tasklist_lock);
	retval = will_become_orphaned_pgrp(task_pgrp(current), nullptr);
	read_unlock(&tasklist_lock);
	return retval;
}

// ---- parent notification ----

// Nanoseconds of CPU time to clock ticks of 1/100 s.
static long ns_to_clock_t(u64 ns)
{
	return (long)(ns / 10000000ULL);
}

extern "C" bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct kernel_siginfo info;
	unsigned long flags;
	struct sighand_struct *psig;
	bool autoreap = false;
	u64 utime, stime;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(task_is_stopped_or_traced(tsk));
	WARN_ON_ONCE(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));

	// Waking pidfd pollers comes with pidfds.

	// A parent that executed another program since the fork gets SIGCHLD.
	if (sig != SIGCHLD && tsk->parent_exec_id != tsk->parent->self_exec_id)
		sig = SIGCHLD;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	info.si_uid = from_kuid_munged(__task_cred(tsk->parent)->user_ns, __task_cred(tsk)->uid);
	rcu_read_unlock();
	utime = tsk->utime;
	stime = tsk->stime;
	info.si_utime = ns_to_clock_t(utime);
	info.si_stime = ns_to_clock_t(stime);
	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80)
		info.si_code = CLD_DUMPED;
	else if (tsk->exit_code & 0x7f)
		info.si_code = CLD_KILLED;
	else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	psig = tsk->parent->sighand;
	spin_lock_irqsave(&psig->siglock, flags);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN || (psig->action[SIGCHLD - 1].sa_flags & SA_NOCLDWAIT))) {
		// Nobody will wait for it: reap at once. With SA_NOCLDWAIT the
		// parent still gets the signal.
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal((unsigned long)(unsigned int)sig) && sig)
		__send_signal_locked(sig, &info, tsk->parent, PIDTYPE_TGID, false);
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

extern "C" void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct kernel_siginfo info;
	unsigned long flags;
	struct task_struct *parent;
	struct sighand_struct *sighand;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}

	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(__task_cred(parent)->user_ns, __task_cred(tsk)->uid);
	rcu_read_unlock();
	info.si_utime = ns_to_clock_t(tsk->utime);
	info.si_stime = ns_to_clock_t(tsk->stime);
	info.si_code = why;
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	if (sighand->action[SIGCHLD - 1].sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa_flags & SA_NOCLDSTOP))
		send_signal_locked(SIGCHLD, &info, parent, PIDTYPE_TGID);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

// ---- ptrace notifications ----

// A trap for the tracer with a record of its own; the front check lets an
// untraced task (or one being killed) go on with exit_code.
static int ptrace_do_notify(int signr, int exit_code, int why, unsigned long message)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = signr;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(current);
	info.si_uid = from_kuid_munged(current_user_ns(), current_uid());
	return ptrace_stop_front(exit_code, why, message, &info);
}

extern "C" int ptrace_notify(int exit_code, unsigned long message)
{
	int signr;

	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	if (unlikely(current->task_works))
		task_work_run();
	spin_lock_irq(&current->sighand->siglock);
	signr = ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED, message);
	spin_unlock_irq(&current->sighand->siglock);
	return signr;
}
