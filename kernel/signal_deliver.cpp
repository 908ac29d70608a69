// Signal delivery: the pending flag, dequeuing, the delivery loop with the
// default actions, blocked masks, flushing of queues and handlers.
//
// Locking: everything here that reads or changes pending sets, blocked,
// actions or jobctl holds sighand->siglock with interrupts off; the
// current task reads its own blocked set without it. tasklist_lock is
// taken only with siglock released.
#include <orvek/posix-timers.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/freezer.h>
#include <orvek/printk.h>
#include <orvek/ptrace.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/slab.h>
#include <orvek/task_work.h>
#include <orvek/trace/events/signal.h>
#include <arch/uaccess.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>
#include <arch/traps.h>

#include "signal_internal.h"

// ---- the pending flag ----

static bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return (signal->sig[0] & ~blocked->sig[0]) != 0;
}

#define JOBCTL_RECALC_MASK (JOBCTL_PENDING_MASK | JOBCTL_TRAP_FREEZE)

extern "C" bool recalc_sigpending_tsk(struct task_struct *t)
{
	if ((t->jobctl & JOBCTL_RECALC_MASK) || has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_sigpending(t);
		return true;
	}
	return false;
}

extern "C" void recalc_sigpending(void)
{
	if (!recalc_sigpending_tsk(current) && !freezing(current))
		clear_tsk_sigpending(current);
}

extern "C" void recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up_state(t, 0);
}

extern "C" void calculate_sigpending(void)
{
	unsigned long flags;

	spin_lock_irqsave(&current->sighand->siglock, flags);
	set_tsk_sigpending(current);
	recalc_sigpending();
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
}

extern "C" bool signal_pending(struct task_struct *p)
{
	return task_sigpending(p) || task_notify_signal(p);
}

static bool __fatal_signal_pending(struct task_struct *p)
{
	return sigismember(&p->pending.signal, SIGKILL);
}

extern "C" bool fatal_signal_pending(struct task_struct *p)
{
	return task_sigpending(p) && __fatal_signal_pending(p);
}

extern "C" int signal_pending_state(long state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || __fatal_signal_pending(p);
}

// ---- dequeuing ----

static int next_signal(struct sigpending *pending, const sigset_t *mask)
{
	unsigned long x = pending->signal.sig[0] & ~mask->sig[0];

	if (!x)
		return 0;
	if (x & SYNCHRONOUS_MASK)
		x &= SYNCHRONOUS_MASK;
	return __builtin_ctzl(x) + 1;
}

static void collect_signal(int sig, struct sigpending *list, struct kernel_siginfo *info, bool *resched_timer)
{
	struct sigqueue *q, *first = nullptr;

	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}
	sigdelset(&list->signal, sig);
	if (first) {
still_pending:
		list_del_init(&first->list);
		copy_siginfo(info, &first->info);
		*resched_timer = (first->flags & SIGQUEUE_PREALLOC) && info->si_code == SI_TIMER &&
				 info->si_sys_private;
		__sigqueue_free(first);
	} else {
		// Pending without an entry: SIGKILL, a signal to a kernel thread,
		// or one past the pending limit.
		clear_siginfo(info);
		info->si_signo = sig;
		info->si_errno = 0;
		info->si_code = SI_USER;
		info->si_pid = 0;
		info->si_uid = 0;
	}
}

static int __dequeue_signal(struct sigpending *pending, sigset_t *mask, struct kernel_siginfo *info,
			    bool *resched_timer)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info, resched_timer);
	return sig;
}

extern "C" int dequeue_signal(struct task_struct *tsk, sigset_t *mask, struct kernel_siginfo *info,
			      enum pid_type *type)
{
	bool resched_timer = false;
	int signr;

	*type = PIDTYPE_PID;
	signr = __dequeue_signal(&tsk->pending, mask, info, &resched_timer);
	if (!signr) {
		*type = PIDTYPE_TGID;
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &resched_timer);
		// A periodic real interval timer runs on when its SIGALRM is
		// taken, so an unconsumed signal stops the period.
		if (unlikely(signr == SIGALRM))
			itimer_rearm_real(tsk->signal);
	}
	recalc_sigpending();
	if (!signr)
		return 0;
	if (unlikely(sig_kernel_stop(signr)))
		current->jobctl |= JOBCTL_STOP_DEQUEUED;
	if (resched_timer) {
		spin_unlock(&tsk->sighand->siglock);
		posixtimer_rearm(info);
		spin_lock(&tsk->sighand->siglock);
		info->si_sys_private = 0;
	}
	return signr;
}

static int dequeue_synchronous_signal(struct kernel_siginfo *info)
{
	struct task_struct *tsk = current;
	struct sigpending *pending = &tsk->pending;
	struct sigqueue *q, *sync = nullptr;

	if (!((pending->signal.sig[0] & ~tsk->blocked.sig[0]) & SYNCHRONOUS_MASK))
		return 0;
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_code > SI_USER && sig_in_mask(q->info.si_signo, SYNCHRONOUS_MASK)) {
			sync = q;
			goto next;
		}
	}
	return 0;
next:
	list_for_each_entry_continue(q, &pending->list, list) {
		if (q->info.si_signo == sync->info.si_signo)
			goto still_pending;
	}
	sigdelset(&pending->signal, sync->info.si_signo);
	recalc_sigpending();
still_pending:
	list_del_init(&sync->list);
	copy_siginfo(info, &sync->info);
	__sigqueue_free(sync);
	return info->si_signo;
}

// ---- ptrace stops, as far as delivery needs them ----

// The stop itself needs a tracer; with none attached (or a fatal signal
// pending) the caller goes on as if the tracer had answered exit_code.
extern "C" int ptrace_stop_front(int exit_code, int why, unsigned long message, struct kernel_siginfo *info)
{
	(void)why;
	(void)message;
	(void)info;
	if (!current->ptrace || __fatal_signal_pending(current))
		return exit_code;
	// Tracer links come with ptrace; nothing can set current->ptrace yet.
	return exit_code;
}

extern "C" void ptrace_trap_notify(struct task_struct *t)
{
	WARN_ON_ONCE(!(t->ptrace & PT_SEIZED));
	task_set_jobctl_pending(t, JOBCTL_TRAP_NOTIFY);
	if (t->jobctl & JOBCTL_LISTENING) {
		t->jobctl &= ~JOBCTL_TRACED;
		wake_up_state(t, TS_TRACED);
	} else {
		signal_wake_up_state(t, 0);
	}
}

static int ptrace_signal(int signr, struct kernel_siginfo *info, enum pid_type type)
{
	current->jobctl |= JOBCTL_STOP_DEQUEUED;
	signr = ptrace_stop_front(signr, CLD_TRAPPED, 0, info);
	if (signr == 0)
		return signr;
	if (signr != info->si_signo) {
		clear_siginfo(info);
		info->si_signo = signr;
		info->si_errno = 0;
		info->si_code = SI_USER;
		rcu_read_lock();
		info->si_pid = task_pid_vnr(current->parent);
		info->si_uid = from_kuid_munged(current_user_ns(), __task_cred(current->parent)->uid);
		rcu_read_unlock();
	}
	if (sigismember(&current->blocked, signr) || fatal_signal_pending(current)) {
		send_signal_locked(signr, info, current, type);
		signr = 0;
	}
	return signr;
}

static void do_jobctl_trap(void)
{
	struct signal_struct *signal = current->signal;
	int signr = (int)(current->jobctl & JOBCTL_STOP_SIGMASK);

	if (current->ptrace & PT_SEIZED) {
		if (!signal->group_stop_count && !(signal->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_stop_front(signr | (128 << 8), CLD_STOPPED, 0, nullptr);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop_front(signr, CLD_STOPPED, 0, nullptr);
	}
	// No tracer can be attached yet, so nothing consumes the trap here.
	task_clear_jobctl_pending(current, JOBCTL_TRAP_MASK);
}

// ---- fatal-signal reports ----

static void print_fatal_signal(int signr)
{
	pr_info("potentially unexpected fatal signal %d.\n", signr);
	preempt_disable();
	show_regs(task_pt_regs(current));
	preempt_enable();
}

// ---- the delivery loop ----

extern "C" bool get_signal(struct ksignal *ksig)
{
	struct sighand_struct *sighand = current->sighand;
	struct signal_struct *signal = current->signal;
	int signr;

	__atomic_fetch_and(&current->thread_info.flags, ~_TIF_SIGNAL_NOTIFY, __ATOMIC_SEQ_CST);
	if (unlikely(current->task_works))
		task_work_run();
	if (!task_sigpending(current))
		return false;
	try_to_freeze();

relock:
	spin_lock_irq(&sighand->siglock);
	if (unlikely(signal->flags & SIGNAL_CLD_MASK)) {
		int why = (signal->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		signal->flags &= ~SIGNAL_CLD_MASK;
		spin_unlock_irq(&sighand->siglock);
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(current, false, why);
		if (current->group_leader->parent->signal != current->group_leader->real_parent->signal)
			do_notify_parent_cldstop(current->group_leader, true, why);
		read_unlock(&tasklist_lock);
		goto relock;
	}

	for (;;) {
		struct k_sigaction *ka;
		enum pid_type type;

		if ((signal->flags & SIGNAL_GROUP_EXIT) || signal->group_exec_task) {
			clear_siginfo(&ksig->info);
			ksig->info.si_signo = signr = SIGKILL;
			sigdelset(&current->pending.signal, SIGKILL);
			trace_signal_deliver(SIGKILL, SEND_SIG_NOINFO, &sighand->action[SIGKILL - 1]);
			recalc_sigpending();
			goto fatal;
		}
		if (unlikely(current->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0))
			goto relock;
		if (unlikely(current->jobctl & JOBCTL_TRAP_MASK)) {
			do_jobctl_trap();
			spin_unlock_irq(&sighand->siglock);
			goto relock;
		}

		type = PIDTYPE_PID;
		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(current, &current->blocked, &ksig->info, &type);
		if (!signr)
			break;

		if (unlikely(current->ptrace) && signr != SIGKILL &&
		    !(sighand->action[signr - 1].sa_flags & SA_IMMUTABLE)) {
			signr = ptrace_signal(signr, &ksig->info, type);
			if (!signr)
				continue;
		}

		ka = &sighand->action[signr - 1];
		trace_signal_deliver(signr, &ksig->info, ka);

		if (ka->sa_handler == SIG_IGN)
			continue;
		if (ka->sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa_flags & SA_RESETHAND)
				ka->sa_handler = SIG_DFL;
			break;
		}

		// The default action.
		if (sig_kernel_ignore(signr))
			continue;
		// A namespace init gets only the signals that cannot be caught.
		if (unlikely(signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			// Stops other than SIGSTOP are discarded in an orphaned
			// process group; the check takes tasklist_lock.
			if (signr != SIGSTOP) {
				spin_unlock_irq(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->siglock);
			}
			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;
			continue;
		}
		goto fatal;
	}
	spin_unlock_irq(&sighand->siglock);
	ksig->sig = signr;
	return signr > 0;

fatal:
	spin_unlock_irq(&sighand->siglock);
	current->flags |= PF_SIGNALED;
	if (signr != SIGKILL || !(signal->flags & SIGNAL_GROUP_EXIT)) {
		if (sig_kernel_coredump(signr) && print_fatal_signals)
			print_fatal_signal(ksig->info.si_signo);
		// Core dumps: the dump-class signals terminate without one for
		// now (the core-dump writer comes with the file layer).
	}
	if (current->flags & PF_IO_WORKER) {
		ksig->sig = signr;
		return signr > 0;
	}
	do_group_exit(ksig->info.si_signo);
}

extern "C" void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	sigset_t blocked;

	if (failed) {
		force_sigsegv(ksig->sig);
		return;
	}
	current->restore_sigmask = false;
	sigorsets(&blocked, &current->blocked, &ksig->ka.sa_mask);
	if (!(ksig->ka.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (current->sas_ss_flags & SS_AUTODISARM) {
		current->sas_ss_sp = 0;
		current->sas_ss_size = 0;
		current->sas_ss_flags = SS_DISABLE;
	}
	if (stepping)
		ptrace_notify(SIGTRAP, 0);
}

extern "C" bool unhandled_signal(struct task_struct *tsk, int sig)
{
	void __user *handler = tsk->sighand->action[sig - 1].sa_handler;

	if (tsk->tgid == 1 && task_active_pid_ns(tsk) == &init_pid_ns)
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	if (fatal_signal_pending(tsk))
		return false;
	return !tsk->ptrace;
}

extern "C" int zap_other_threads(struct task_struct *p)
{
	struct task_struct *t;
	int count = 0;

	p->signal->group_stop_count = 0;
	for_each_thread(p, t) {
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		if (t == p)
			continue;
		count++;
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

extern "C" void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	struct task_struct *t;

	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;
	for_each_thread(tsk, t) {
		if (t == tsk || (t->flags & PF_EXITING))
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		// Keep the signals t blocks; t handles the others.
		sigandsets(&retarget, &retarget, &t->blocked);
		if (!task_sigpending(t))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

// ---- blocked masks ----

extern "C" void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
{
	if (task_sigpending(tsk) && !thread_group_empty(tsk)) {
		sigset_t newblocked;
		sigandnsets(&newblocked, newset, &current->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

extern "C" void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = current;

	if (sigequalsets(&tsk->blocked, newset))
		return;
	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

extern "C" void set_current_blocked(sigset_t *newset)
{
	sigdelsetmask(newset, SIG_KERNEL_ONLY_MASK);
	__set_current_blocked(newset);
}

extern "C" int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	struct task_struct *tsk = current;
	sigset_t newset = {};

	if (oldset)
		*oldset = tsk->blocked;
	switch (how) {
	case SIG_BLOCK:
		sigorsets(&newset, &tsk->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&newset, &tsk->blocked, set);
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

extern "C" int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize)
{
	sigset_t kmask = {};

	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&kmask, umask, sizeof(sigset_t)))
		return -EFAULT;
	current->restore_sigmask = true;
	current->saved_sigmask = current->blocked;
	set_current_blocked(&kmask);
	return 0;
}

extern "C" void restore_saved_sigmask(void)
{
	if (current->restore_sigmask) {
		current->restore_sigmask = false;
		__set_current_blocked(&current->saved_sigmask);
	}
}

extern "C" int sigsuspend(sigset_t *set)
{
	current->saved_sigmask = current->blocked;
	set_current_blocked(set);
	while (!signal_pending(current)) {
		__set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
	current->restore_sigmask = true;
	return -ERESTARTNOHAND;
}

// ---- flushing ----

extern "C" void flush_sigqueue(struct sigpending *queue)
{
	struct sigqueue *q;

	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

extern "C" void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	sigset_t m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;
	sigandnsets(&s->signal, &s->signal, mask);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

extern "C" void flush_signals(struct task_struct *t)
{
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	clear_tsk_sigpending(t);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

static void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);
	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;
		if (likely(q->info.si_code != SI_TIMER)) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	sigorsets(&pending->signal, &signal, &retain);
}

extern "C" void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

extern "C" void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa_handler != SIG_IGN)
			ka->sa_handler = SIG_DFL;
		ka->sa_flags = 0;
		ka->sa_restorer = nullptr;
		sigemptyset(&ka->sa_mask);
	}
}

extern "C" void ignore_signals(struct task_struct *t)
{
	for (int i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa_handler = SIG_IGN;
	flush_signals(t);
}

extern "C" void kernel_sigaction(int sig, void __user *handler)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa_handler = handler;
	if (handler == SIG_IGN) {
		sigset_t mask;
		sigemptyset(&mask);
		sigaddset(&mask, sig);
		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
	spin_unlock_irq(&current->sighand->siglock);
}

extern "C" void allow_signal(int sig)
{
	// A kernel thread takes only kernel-generated signals by default;
	// allowing one lets a user kill reach it too.
	kernel_sigaction(sig, SIG_KTHREAD);
}

extern "C" void disallow_signal(int sig)
{
	kernel_sigaction(sig, SIG_IGN);
}
