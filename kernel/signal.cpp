// Signal generation: queue entries and their per-user limit, the queueing
// core, the choice of the thread to wake, permission checks, and the
// families of sent and forced signals.
//
// Locking: pending sets, queues, blocked masks, jobctl and the group flags
// change under the target's sighand->siglock, taken with interrupts off
// (signals are sent from interrupt context). tasklist_lock is taken
// before any siglock.
#include <orvek/resource.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/pid_namespace.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/jobctl.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/security.h>
#include <orvek/audit.h>
#include <orvek/cmdline.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/ptrace.h>
#include <orvek/wait.h>
#include <uapi/orvek/capability.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/trace/events/signal.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>

#include "signal_internal.h"

struct kmem_cache *sigqueue_cachep;

// ---- ignore tests ----

static void __user *sig_handler(struct task_struct *t, int sig)
{
	return t->sighand->action[sig - 1].sa_handler;
}

static bool sig_handler_ignored(void __user *handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

static bool is_global_init_task(struct task_struct *t)
{
	return t->tgid == 1 && task_active_pid_ns(t) == &init_pid_ns;
}

static bool sig_task_ignored(struct task_struct *t, int sig, bool force)
{
	void __user *handler = sig_handler(t, sig);

	if (is_global_init_task(t) && sig_kernel_only(sig))
		return true;
	if (unlikely(t->signal->flags & SIGNAL_UNKILLABLE) && handler == SIG_DFL && !(force && sig_kernel_only(sig)))
		return true;
	if (unlikely((t->flags & PF_KTHREAD) && handler == SIG_KTHREAD_KERNEL && !force))
		return true;
	return sig_handler_ignored(handler, sig);
}

static bool sig_ignored(struct task_struct *t, int sig, bool force)
{
	// A blocked signal stays queued: the handler may change before it is
	// unblocked.
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	if (t->ptrace && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

// ---- queue entries ----

static unsigned long sigpending_limit(struct task_struct *t)
{
	return task_rlimit(t, RLIMIT_SIGPENDING);
}

extern "C" struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit,
					     int sigqueue_flags)
{
	struct sigqueue *q = nullptr;
	struct ucounts *ucounts;
	long count;

	rcu_read_lock();
	ucounts = task_ucounts(t);
	count = inc_rlimit_get_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING, override_rlimit);
	rcu_read_unlock();
	if (!count)
		return nullptr;

	if (override_rlimit || (unsigned long)count <= sigpending_limit(t)) {
		q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, gfp);
	} else if (print_fatal_signals) {
		static DEFINE_RATELIMIT_STATE(drop_rs, 5 * HZ, 10);
		if (__ratelimit(&drop_rs))
			pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm,
				task_pid_nr(current), sig);
	}
	if (unlikely(!q)) {
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = sigqueue_flags;
	q->ucounts = ucounts;
	return q;
}

extern "C" void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	if (q->ucounts) {
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
		q->ucounts = nullptr;
	}
	kmem_cache_free(sigqueue_cachep, q);
}

// ---- waking ----

extern "C" void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_sigpending(t);
	if (!wake_up_state(t, state | TASK_INTERRUPTIBLE))
		kick_process(t);
}

extern "C" void signal_wake_up(struct task_struct *t, bool fatal)
{
	unsigned int state = 0;

	if (fatal && !(t->jobctl & JOBCTL_PTRACE_FROZEN)) {
		t->jobctl &= ~(JOBCTL_STOPPED | JOBCTL_TRACED);
		state = TASK_WAKEKILL | TS_TRACED;
	}
	signal_wake_up_state(t, state);
}

// Whether t would take sig now (complete_signal's test).
static bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (p->jobctl & (JOBCTL_STOPPED | JOBCTL_TRACED))
		return false;
	return task_curr(p) || !task_sigpending(p);
}

static struct task_struct *next_thread_of(struct task_struct *t)
{
	struct list_head *n = t->thread_node.next;
	if (n == &t->signal->thread_head)
		n = n->next;
	return list_entry(n, struct task_struct, thread_node);
}

extern "C" void complete_signal(int sig, struct task_struct *p, enum pid_type type)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread_of(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	if (sig_fatal(p, sig) && (signal->core_state || !(signal->flags & SIGNAL_GROUP_EXIT)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !p->ptrace) && !sig_kernel_coredump(sig)) {
		// The whole group dies at once: every thread gets SIGKILL
		// without a queue entry.
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = sig;
		signal->group_stop_count = 0;
		t = p;
		do {
			task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, true);
			t = next_thread_of(t);
		} while (t != p);
		return;
	}
	signal_wake_up(t, sig == SIGKILL);
}

// ---- the queueing core ----

static inline bool legacy_queue(struct sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

static inline bool is_si_special(const struct kernel_siginfo *info)
{
	return info <= SEND_SIG_PRIV;
}

static inline bool si_fromuser(const struct kernel_siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

static void emit_generate(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type,
			  int result)
{
	trace_signal_generate(sig, info, t, type != PIDTYPE_PID, result);
}

static void multiprocess_add(struct task_struct *t, int sig)
{
	struct multiprocess_signals *delayed;

	hlist_for_each_entry(delayed, &t->signal->multiprocess, node) {
		sigset_t *set = &delayed->signal;
		if (sig == SIGCONT)
			sigdelsetmask(set, SIG_KERNEL_STOP_MASK);
		else if (sig_kernel_stop(sig))
			sigdelset(set, SIGCONT);
		sigaddset(set, sig);
	}
}

extern "C" int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				    enum pid_type type, bool force)
{
	struct sigpending *pending;
	struct sigqueue *q;
	int override_rlimit;
	int result = TRACE_SIGNAL_IGNORED;
	int ret = 0;

	if (!prepare_signal(sig, t, force))
		goto out;

	pending = (type != PIDTYPE_PID) ? &t->signal->shared_pending : &t->pending;
	result = TRACE_SIGNAL_ALREADY_PENDING;
	if (legacy_queue(pending, sig))
		goto out;

	result = TRACE_SIGNAL_DELIVERED;
	if (sig == SIGKILL || (t->flags & PF_KTHREAD))
		goto out_set;

	// The pending limit binds only real-time signals and legacy ones
	// queued by user sends (negative codes).
	if (sig < SIGRTMIN)
		override_rlimit = is_si_special(info) || info->si_code >= 0;
	else
		override_rlimit = 0;

	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit, 0);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		if (info == SEND_SIG_NOINFO) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_code = SI_USER;
			rcu_read_lock();
			q->info.si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
			q->info.si_uid = from_kuid_munged(__task_cred(t)->user_ns, current_uid());
			rcu_read_unlock();
		} else if (info == SEND_SIG_PRIV) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_code = SI_KERNEL;
		} else {
			copy_siginfo(&q->info, info);
		}
	} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
		// A real-time signal whose sender supplied information must not
		// arrive without it.
		result = TRACE_SIGNAL_OVERFLOW_FAIL;
		ret = -EAGAIN;
		goto out;
	} else {
		result = TRACE_SIGNAL_LOSE_INFO;
	}

out_set:
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		wake_up(&t->sighand->signalfd_wqh);
	sigaddset(&pending->signal, sig);
	if (type > PIDTYPE_TGID)
		multiprocess_add(t, sig);
	complete_signal(sig, t, type);
out:
	emit_generate(sig, info, t, type, result);
	return ret;
}

// Whether the current task is invisible in t's PID namespace.
static bool sender_outside(struct task_struct *t)
{
	return task_pid_nr_ns(current, task_active_pid_ns(t)) == 0;
}

extern "C" int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type)
{
	bool force = false;
	kernel_siginfo_t copy;

	if (info == SEND_SIG_NOINFO) {
		force = sender_outside(t);
	} else if (info == SEND_SIG_PRIV) {
		force = true;
	} else {
		enum siginfo_layout layout = siginfo_layout((unsigned int)info->si_signo, info->si_code);
		if (layout == SIL_KILL || layout == SIL_CHLD || layout == SIL_RT) {
			copy_siginfo(&copy, info);
			info = &copy;
			struct user_namespace *t_user_ns;
			rcu_read_lock();
			t_user_ns = __task_cred(t)->user_ns;
			if (current_user_ns() != t_user_ns) {
				kuid_t uid = make_kuid(current_user_ns(), info->si_uid);
				info->si_uid = from_kuid_munged(t_user_ns, uid);
			}
			rcu_read_unlock();
			force = info->si_code == SI_KERNEL;
			if (sender_outside(t)) {
				info->si_pid = 0;
				force = true;
			}
		}
	}
	return __send_signal_locked(sig, info, t, type, force);
}

extern "C" bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;
	sigset_t flush;

	if (signal->flags & SIGNAL_GROUP_EXIT)
		return signal->core_state && sig == SIGKILL;

	if (sig_kernel_stop(sig)) {
		sigemptyset(&flush);
		sigaddset(&flush, SIGCONT);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		unsigned int why;

		sigemptyset(&flush);
		sigaddsetmask(&flush, SIG_KERNEL_STOP_MASK);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			flush_sigqueue_mask(&flush, &t->pending);
			task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
			if (likely(!(t->ptrace & PT_SEIZED))) {
				t->jobctl &= ~JOBCTL_STOPPED;
				wake_up_state(t, TS_STOPPED);
			} else {
				ptrace_trap_notify(t);
			}
		}
		why = 0;
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why |= SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why |= SIGNAL_CLD_STOPPED;
		if (why) {
			// The first thread through get_signal reports it.
			WARN_ON_ONCE(signal->flags & SIGNAL_GROUP_EXIT);
			signal->flags = (signal->flags & ~(SIGNAL_STOP_STOPPED | SIGNAL_STOP_CONTINUED | SIGNAL_CLD_MASK)) |
					why | SIGNAL_STOP_CONTINUED;
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

// ---- locking a target's table ----

extern "C" struct sighand_struct *__lock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	struct sighand_struct *sighand;

	rcu_read_lock();
	for (;;) {
		sighand = rcu_dereference(t->sighand);
		if (unlikely(!sighand))
			break;
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == rcu_access_pointer(t->sighand)))
			break;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	rcu_read_unlock();
	return sighand;
}

extern "C" void unlock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	spin_unlock_irqrestore(&t->sighand->siglock, *flags);
}

extern "C" int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (__lock_task_sighand(p, &flags)) {
		ret = send_signal_locked(sig, info, p, type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

// ---- permission ----

static bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = __task_cred(t);

	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
	       uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid) ||
	       ns_capable(tcred->user_ns, CAP_KILL);
}

extern "C" int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t)
{
	struct pid *sid;
	int error;

	if (!valid_signal((unsigned long)(unsigned int)sig))
		return -EINVAL;
	// Both special pointers are tested before the record is read: a
	// NOINFO send comes from user space and is checked below.
	if (info == SEND_SIG_PRIV)
		return 0;
	if (info != SEND_SIG_NOINFO && info->si_code > 0)
		return 0;

	error = audit_signal_info(sig, t);
	if (error)
		return error;

	if (!same_thread_group(current, t) && !kill_ok_by_cred(t)) {
		switch (sig) {
		case SIGCONT:
			sid = task_session(t);
			if (!sid || sid == task_session(current))
				break;
			[[fallthrough]];
		default:
			return -EPERM;
		}
	}
	return security_task_kill(t, info, sig, nullptr);
}

// ---- sending to tasks, groups and PIDs ----

extern "C" int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	int ret;

	rcu_read_lock();
	ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

extern "C" int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp)
{
	struct task_struct *p = nullptr;
	int ret = -ESRCH;
	bool success = false;

	do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		int err = group_send_sig_info(sig, info, p, PIDTYPE_PGID);
		success |= !err;
		ret = err;
	} while_each_pid_task(pgrp, PIDTYPE_PGID, p);
	return success ? 0 : ret;
}

extern "C" int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid)
{
	int error = -ESRCH;
	struct task_struct *p;

	for (;;) {
		rcu_read_lock();
		p = pid_task(pid, PIDTYPE_PID);
		if (p)
			error = group_send_sig_info(sig, info, p, PIDTYPE_TGID);
		rcu_read_unlock();
		if (likely(!p || error != -ESRCH))
			return error;
		// The task was unhashed meanwhile; the PID may name another.
	}
}

extern "C" int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
}

extern "C" int kill_pgrp(struct pid *pid, int sig, int priv)
{
	int ret;

	read_lock(&tasklist_lock);
	ret = __kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
	read_unlock(&tasklist_lock);
	return ret;
}

extern "C" int kill_something_info(int sig, struct kernel_siginfo *info, pid_t pid)
{
	int ret;

	if (pid > 0) {
		rcu_read_lock();
		ret = kill_pid_info(sig, info, find_vpid(pid));
		rcu_read_unlock();
		return ret;
	}
	// -INT_MIN does not exist.
	if (pid == -__INT_MAX__ - 1)
		return -ESRCH;

	read_lock(&tasklist_lock);
	if (pid != -1) {
		ret = __kill_pgrp_info(sig, info, pid ? find_vpid(-pid) : task_pgrp(current));
	} else {
		int retval = 0, count = 0;
		struct task_struct *p;

		list_for_each_entry(p, &init_task.tasks, tasks) {
			if (task_pid_vnr(p) > 1 && !same_thread_group(p, current)) {
				int err = group_send_sig_info(sig, info, p, PIDTYPE_MAX);
				++count;
				if (err != -EPERM)
					retval = err;
			}
		}
		ret = count ? retval : -ESRCH;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

extern "C" int kill_pid_usb_asyncio(int sig, int errno, sigval_t addr, struct pid *pid, const struct cred *cred)
{
	struct kernel_siginfo info;
	struct task_struct *p;
	unsigned long flags;
	int ret = -EINVAL;

	if (!valid_signal((unsigned long)(unsigned int)sig))
		return ret;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = errno;
	info.si_code = SI_ASYNCIO;
	__builtin_memcpy(&info._kill, &addr, sizeof(addr));

	rcu_read_lock();
	p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out_unlock;
	}
	{
		const struct cred *pcred = __task_cred(p);
		if (!(uid_eq(cred->euid, pcred->suid) || uid_eq(cred->euid, pcred->uid) ||
		      uid_eq(cred->uid, pcred->suid) || uid_eq(cred->uid, pcred->uid))) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	ret = security_task_kill(p, &info, sig, cred);
	if (ret)
		goto out_unlock;
	if (sig) {
		if (__lock_task_sighand(p, &flags)) {
			ret = __send_signal_locked(sig, &info, p, PIDTYPE_TGID, false);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
out_unlock:
	rcu_read_unlock();
	return ret;
}

extern "C" int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	if (!valid_signal((unsigned long)(unsigned int)sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

extern "C" int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p);
}

extern "C" int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info)
{
	struct task_struct *p;
	int error = -ESRCH;

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
			// The task is being released: as if it had got it.
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

extern "C" int do_tkill(pid_t tgid, pid_t pid, int sig)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	info.si_code = SI_TKILL;
	info.si_pid = task_tgid_vnr(current);
	info.si_uid = from_kuid_munged(current_user_ns(), current_uid());
	return do_send_specific(tgid, pid, sig, &info);
}

// ---- forced signals ----

static int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t, enum sig_handler handler)
{
	unsigned long flags;
	int ret, blocked, ignored;
	struct k_sigaction *action;
	int sig = info->si_signo;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	action = &t->sighand->action[sig - 1];
	ignored = action->sa_handler == SIG_IGN;
	blocked = sigismember(&t->blocked, sig);
	if (blocked || ignored || handler != HANDLER_CURRENT) {
		action->sa_handler = SIG_DFL;
		if (handler == HANDLER_EXIT)
			action->sa_flags |= SA_IMMUTABLE;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	// A forced fault kills even a namespace init; a traced init may
	// survive one it can handle.
	if (action->sa_handler == SIG_DFL && (!t->ptrace || handler == HANDLER_EXIT))
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	ret = send_signal_locked(sig, info, t, PIDTYPE_PID);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

extern "C" int force_sig_info(struct kernel_siginfo *info)
{
	return force_sig_info_to_task(info, current, HANDLER_CURRENT);
}

static void force_kernel_sig(int sig, enum sig_handler handler)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = SI_KERNEL;
	force_sig_info_to_task(&info, current, handler);
}

extern "C" void force_sig(int sig)
{
	force_kernel_sig(sig, HANDLER_CURRENT);
}

extern "C" void force_fatal_sig(int sig)
{
	force_kernel_sig(sig, HANDLER_SIG_DFL);
}

extern "C" void force_exit_sig(int sig)
{
	force_kernel_sig(sig, HANDLER_EXIT);
}

extern "C" void force_sigsegv(int sig)
{
	force_kernel_sig(SIGSEGV, sig == SIGSEGV ? HANDLER_SIG_DFL : HANDLER_CURRENT);
}

static void fault_info(struct kernel_siginfo *info, int sig, int code, void __user *addr)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->si_addr = addr;
}

extern "C" int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_info(&info, sig, code, addr);
	return force_sig_info_to_task(&info, t, HANDLER_CURRENT);
}

extern "C" int force_sig_fault(int sig, int code, void __user *addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

extern "C" int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno)
{
	struct kernel_siginfo info;

	fault_info(&info, sig, code, addr);
	info.si_trapno = trapno;
	return force_sig_info(&info);
}

extern "C" int force_sig_mceerr(int code, void __user *addr, short lsb)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_info(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return force_sig_info(&info);
}

extern "C" int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper)
{
	struct kernel_siginfo info;

	fault_info(&info, SIGSEGV, SEGV_BNDERR, addr);
	info.si_lower = lower;
	info.si_upper = upper;
	return force_sig_info(&info);
}

extern "C" int force_sig_pkuerr(void __user *addr, u32 pkey)
{
	struct kernel_siginfo info;

	fault_info(&info, SIGSEGV, SEGV_PKUERR, addr);
	info.si_pkey = pkey;
	return force_sig_info(&info);
}

extern "C" int force_sig_ptrace_errno_trap(int errno, void __user *addr)
{
	struct kernel_siginfo info;

	fault_info(&info, SIGTRAP, TRAP_HWBKPT, addr);
	info.si_errno = errno;
	return force_sig_info(&info);
}

extern "C" int force_sig_seccomp(int syscall, int reason, bool force_coredump)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = SIGSYS;
	info.si_code = SYS_SECCOMP;
	info.si_call_addr = (void __user *)task_pt_regs(current)->ip;
	info.si_errno = reason;
	info.si_arch = (current->thread_info.status & TS_IN_COMPAT_SYSCALL) ? 0x40000003U : 0xc000003eU;
	info.si_syscall = syscall;
	return force_sig_info_to_task(&info, current, force_coredump ? HANDLER_EXIT : HANDLER_CURRENT);
}

extern "C" int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_info(&info, sig, code, addr);
	return send_sig_info(sig, &info, t);
}

extern "C" int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_info(&info, sig, code, addr);
	info.si_trapno = trapno;
	return send_sig_info(sig, &info, t);
}

extern "C" int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_info(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return send_sig_info(info.si_signo, &info, t);
}

extern "C" int send_sig_perf(void __user *addr, u32 type, u64 sig_data)
{
	struct kernel_siginfo info;

	fault_info(&info, SIGTRAP, TRAP_PERF, addr);
	info.si_perf_data = (long)sig_data;
	info.si_perf_type = type;
	info.si_perf_flags = sigismember(&current->blocked, info.si_signo) ? 1 : 0;
	return send_sig_info(info.si_signo, &info, current);
}

// ---- POSIX timer entries ----

extern "C" struct sigqueue *sigqueue_alloc(void)
{
	return __sigqueue_alloc(-1, current, GFP_KERNEL, 0, SIGQUEUE_PREALLOC);
}

extern "C" void sigqueue_free(struct sigqueue *q)
{
	unsigned long flags;
	spinlock_t *lock = &current->sighand->siglock;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	spin_lock_irqsave(lock, flags);
	q->flags &= ~SIGQUEUE_PREALLOC;
	// Still queued: the dequeue frees it.
	if (!list_empty(&q->list))
		q = nullptr;
	spin_unlock_irqrestore(lock, flags);
	if (q)
		__sigqueue_free(q);
}

extern "C" int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	int sig = q->info.si_signo;
	struct sigpending *pending;
	struct task_struct *t;
	unsigned long flags;
	int ret, result;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	ret = -1;
	rcu_read_lock();
	t = pid_task(pid, type);
	if (!t || !__lock_task_sighand(t, &flags))
		goto ret;

	ret = 1;
	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, false))
		goto out;

	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		// The previous expiry is still queued: count an overrun.
		BUG_ON(q->info.si_code != SI_TIMER);
		q->info.si_overrun++;
		result = TRACE_SIGNAL_ALREADY_PENDING;
		goto out;
	}
	q->info.si_overrun = 0;
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		wake_up_all(&t->sighand->signalfd_wqh);
	pending = (type != PIDTYPE_PID) ? &t->signal->shared_pending : &t->pending;
	list_add_tail(&q->list, &pending->list);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, type);
	result = TRACE_SIGNAL_DELIVERED;
out:
	trace_signal_generate(sig, &q->info, t, type != PIDTYPE_PID, result);
	unlock_task_sighand(t, &flags);
ret:
	rcu_read_unlock();
	return ret;
}

// ---- start-up ----

int print_fatal_signals;

static int __init setup_print_fatal_signals(char *str)
{
	get_option(&str, &print_fatal_signals);
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

static struct ctl_table signal_sysctl_table[] = {
	{
		.procname = "print-fatal-signals",
		.data = &print_fatal_signals,
		.maxlen = sizeof(print_fatal_signals),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{},
};

static int __init init_signal_sysctls(void)
{
	register_sysctl("kernel", signal_sysctl_table);
	return 0;
}
late_initcall(init_signal_sysctls);

extern "C" void signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
