// Signal generation and queueing on the machine: permission checks for
// the special information pointers and bad numbers, queueing rules of
// legacy and real-time signals, the pending limit, stop/continue
// interplay, the group kill of a fatal signal, and kernel threads.
//
// Targets are tasks built by copy_process that never run: their queues
// are inspected and drained under their own siglock, then they are
// reaped as if they had exited at once.
#include <orvek/resource.h>
#include <orvek/cred.h>
#include <orvek/delay.h>
#include <orvek/completion.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/percpu.h>
#include <orvek/pid.h>
#include <orvek/sched.h>
#include <orvek/sched/jobctl.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <orvek/ucount.h>
#include <arch/setup.h>

namespace {

int never_runs(void *)
{
	return 0;
}

// A process that handles every signal it can (the handler address is
// never called), so that nothing sent to it is fatal.
struct task_struct *create_process(bool handled = true)
{
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.exit_signal = SIGCHLD;
	args.fn = never_runs;
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	if (!IS_ERR(p) && handled)
		for (int sig = 1; sig <= _NSIG; sig++)
			if (!sig_kernel_only(sig))
				p->sighand->action[sig - 1].sa_handler = (void __user *)0x401000;
	return p;
}

// A second thread of leader's group, created as leader would.
struct task_struct *create_thread(struct task_struct *leader)
{
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_UNTRACED;
	args.fn = never_runs;
	struct task_struct *self = current;
	// A switch away and back while current is borrowed would restore the
	// real current half-way through the copy, and the thread would join
	// this task's group instead of leader's. The highest real-time
	// priority keeps other tasks from preempting the copy; a pending
	// reschedule is taken before it starts.
	int policy = self->policy;
	struct sched_param old = {.sched_priority = (int)self->rt_priority};
	struct sched_param top = {.sched_priority = MAX_RT_PRIO - 1};
	sched_setscheduler_nocheck(self, SCHED_FIFO, &top);
	cond_resched();
	__this_cpu_write(fixed_percpu_data.current_task, leader);
	struct task_struct *th = copy_process(nullptr, 0, -1, &args);
	__this_cpu_write(fixed_percpu_data.current_task, self);
	sched_setscheduler_nocheck(self, policy, &old);
	return th;
}

void finish_dead(struct task_struct *p)
{
	__atomic_store_n(&p->__state, TS_DEAD, __ATOMIC_RELAXED);
	exit_task_stack_account(p);
	put_task_stack(p);
	put_task_struct_rcu_user(p);
}

void reap_unstarted(struct task_struct *p)
{
	p->exit_state = EXIT_DEAD;
	release_task(p);
	finish_dead(p);
}

void reap_thread(struct task_struct *leader, struct task_struct *th)
{
	atomic_dec(&leader->signal->live);
	th->flags |= PF_EXITING;
	exit_notify(th, false);
	finish_dead(th);
}

// Takes the next signal of p's queues that mask allows.
int take(struct task_struct *p, struct kernel_siginfo *info, unsigned long blocked = 0)
{
	unsigned long flags;
	enum pid_type type;
	sigset_t mask = {{blocked}};

	spin_lock_irqsave(&p->sighand->siglock, flags);
	int sig = dequeue_signal(p, &mask, info, &type);
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	return sig;
}

bool shared_has(struct task_struct *p, int sig)
{
	return sigismember(&p->signal->shared_pending.signal, sig);
}

struct kernel_siginfo queue_info(int sig, int code, int value)
{
	struct kernel_siginfo info;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = code;
	info.si_pid = task_tgid_nr(current);
	info.si_int = value;
	return info;
}

} // namespace

// A user send without information (NOINFO, a null pointer) is checked as
// a user send; neither special pointer is read as a record.
KTEST(signal, special_info_pointers_pass_the_permission_check)
{
	struct task_struct *p = create_process();
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;

	static const struct {
		int sig;
		struct kernel_siginfo *info;
		int ret;
	} cases[] = {
		{SIGUSR1, SEND_SIG_NOINFO, 0},
		{SIGUSR1, SEND_SIG_PRIV, 0},
		{0, SEND_SIG_NOINFO, 0},
		{64, SEND_SIG_NOINFO, 0},
		{65, SEND_SIG_NOINFO, -EINVAL},
		{-1, SEND_SIG_PRIV, -EINVAL},
		{-2147483647 - 1, SEND_SIG_NOINFO, -EINVAL},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(check_kill_permission(c.sig, c.info, p), c.ret);

	// kill_pid and kill_pgrp with priv 0 send NOINFO.
	KT_EXPECT_EQ(kill_pid(task_tgid(p), SIGUSR1, 0), 0);
	KT_EXPECT(shared_has(p, SIGUSR1));
	KT_EXPECT_EQ(kill_pid(task_tgid(p), 65, 0), -EINVAL);
	KT_EXPECT_EQ(kill_pid(task_tgid(p), -3, 1), -EINVAL);
	KT_EXPECT_EQ(send_sig(-3, p, 1), -EINVAL);
	struct kernel_siginfo info;
	KT_EXPECT_EQ(take(p, &info), SIGUSR1);
	KT_EXPECT_EQ(info.si_code, SI_USER);
	KT_EXPECT_EQ(info.si_pid, task_tgid_nr(current));
	reap_unstarted(p);
}

KTEST(signal, realtime_signals_queue_and_legacy_ones_coalesce)
{
	struct task_struct *p = create_process();
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	const int rt = SIGRTMIN + 3;
	struct kernel_siginfo a = queue_info(rt, SI_QUEUE, 111), b = queue_info(rt, SI_QUEUE, 222);
	KT_EXPECT_EQ(send_sig_info(rt, &a, p), 0);
	KT_EXPECT_EQ(send_sig_info(rt, &b, p), 0);
	struct kernel_siginfo u1 = queue_info(SIGUSR1, SI_QUEUE, 1), u2 = queue_info(SIGUSR1, SI_QUEUE, 2);
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, &u1, p), 0);
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, &u2, p), 0);
	// A fault-class signal with a positive code jumps the queue.
	KT_EXPECT_EQ(send_sig_fault(SIGSEGV, SEGV_MAPERR, (void __user *)0x1234, p), 0);

	struct kernel_siginfo got;
	KT_EXPECT_EQ(take(p, &got), SIGSEGV);
	KT_EXPECT_EQ((unsigned long)got.si_addr, 0x1234ul);
	KT_EXPECT_EQ(take(p, &got), SIGUSR1);
	KT_EXPECT_EQ(got.si_int, 1);
	KT_EXPECT_EQ(take(p, &got), rt);
	KT_EXPECT_EQ(got.si_int, 111);
	KT_EXPECT(sigismember(&p->pending.signal, rt));
	KT_EXPECT_EQ(take(p, &got), rt);
	KT_EXPECT_EQ(got.si_int, 222);
	KT_EXPECT_EQ(take(p, &got), 0);
	KT_EXPECT(sigisemptyset(&p->pending.signal));
	reap_unstarted(p);
}

// Past the pending limit a kill still arrives (without information), a
// queued real-time signal with its own information fails.
KTEST(signal, pending_limit)
{
	struct task_struct *p = create_process();
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	struct ucounts *uc = task_ucounts(p);
	long fill = (long)task_rlimit(p, RLIMIT_SIGPENDING);
	// Charged one at a time through the counting protocol itself, so
	// that entries of other senders that come and go meanwhile keep the
	// record's references balanced.
	for (long i = 0; i < fill; i++)
		inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING, true);

	const int rt = SIGRTMIN;
	struct kernel_siginfo q = queue_info(rt, SI_QUEUE, 7);
	KT_EXPECT_EQ(send_sig_info(rt, &q, p), -EAGAIN);
	KT_EXPECT(!sigismember(&p->pending.signal, rt));
	KT_EXPECT_EQ(send_sig(rt, p, 0), 0);
	// A legacy signal from a kernel sender is not limited.
	struct kernel_siginfo k = queue_info(SIGUSR2, SI_KERNEL, 9);
	KT_EXPECT_EQ(send_sig_info(SIGUSR2, &k, p), 0);

	struct kernel_siginfo got;
	KT_EXPECT_EQ(take(p, &got), SIGUSR2);
	KT_EXPECT_EQ(got.si_code, SI_KERNEL);
	KT_EXPECT_EQ(take(p, &got), rt);
	KT_EXPECT_EQ(got.si_code, SI_USER);
	KT_EXPECT_EQ(got.si_pid, 0);
	KT_EXPECT_EQ(take(p, &got), 0);
	for (long i = 0; i < fill; i++)
		dec_rlimit_put_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING);
	reap_unstarted(p);
}

// A stop signal discards a queued SIGCONT and SIGCONT discards queued
// stop signals (both blocked, so that they stay queued).
KTEST(signal, stop_and_continue_cancel_each_other)
{
	struct task_struct *p = create_process();
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	sigaddset(&p->blocked, SIGCONT);
	sigaddset(&p->blocked, SIGTSTP);

	KT_EXPECT_EQ(kill_pid(task_tgid(p), SIGCONT, 1), 0);
	KT_EXPECT(shared_has(p, SIGCONT));
	KT_EXPECT_EQ(kill_pid(task_tgid(p), SIGTSTP, 1), 0);
	KT_EXPECT(!shared_has(p, SIGCONT));
	KT_EXPECT(shared_has(p, SIGTSTP));
	KT_EXPECT_EQ(kill_pid(task_tgid(p), SIGCONT, 1), 0);
	KT_EXPECT(!shared_has(p, SIGTSTP));
	KT_EXPECT(shared_has(p, SIGCONT));
	// A pending group stop is cancelled and reported as "stopped".
	p->signal->group_stop_count = 1;
	p->jobctl |= JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
	KT_EXPECT_EQ(kill_pid(task_tgid(p), SIGCONT, 1), 0);
	KT_EXPECT_EQ(p->signal->group_stop_count, 0);
	KT_EXPECT(!(p->jobctl & JOBCTL_PENDING_MASK));
	KT_EXPECT_EQ(p->signal->flags & (SIGNAL_CLD_MASK | SIGNAL_STOP_CONTINUED),
		     (unsigned)(SIGNAL_CLD_STOPPED | SIGNAL_STOP_CONTINUED));
	reap_unstarted(p);
}

// An unhandled fatal signal to one thread kills the whole group at once;
// one of the dump class does not (its delivery dumps first). One group
// serves both: a thread with a signal already pending would not be
// chosen for the second.
KTEST(signal, fatal_signal_to_one_thread_kills_the_group)
{
	struct task_struct *leader = create_process(false);
	KT_EXPECT(!IS_ERR(leader));
	if (IS_ERR(leader))
		return;
	struct task_struct *th = create_thread(leader);
	KT_EXPECT(!IS_ERR(th));
	if (IS_ERR(th)) {
		reap_unstarted(leader);
		return;
	}
	KT_EXPECT_EQ(send_sig(SIGQUIT, leader, 1), 0);
	KT_EXPECT(!(leader->signal->flags & SIGNAL_GROUP_EXIT));
	KT_EXPECT(sigismember(&leader->pending.signal, SIGQUIT));
	KT_EXPECT(!sigismember(&th->pending.signal, SIGKILL));

	KT_EXPECT_EQ(send_sig(SIGTERM, th, 1), 0);
	KT_EXPECT(leader->signal->flags & SIGNAL_GROUP_EXIT);
	KT_EXPECT_EQ(leader->signal->group_exit_code, SIGTERM);
	KT_EXPECT(sigismember(&leader->pending.signal, SIGKILL));
	KT_EXPECT(sigismember(&th->pending.signal, SIGKILL));
	KT_EXPECT(fatal_signal_pending(leader) && fatal_signal_pending(th));
	reap_thread(leader, th);
	reap_unstarted(leader);
}

namespace {
struct kthread_probe {
	bool allow;
	struct completion ready;
	bool saw_kill;
};

int kthread_waits_for_kill(void *data)
{
	struct kthread_probe *probe = (struct kthread_probe *)data;
	if (probe->allow)
		allow_signal(SIGKILL);
	complete(&probe->ready);
	for (int i = 0; i < 50 && !signal_pending(current); i++)
		msleep(2);
	probe->saw_kill = fatal_signal_pending(current);
	flush_signals(current);
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}
} // namespace

// Kernel threads ignore every signal unless they allow it.
KTEST(signal, kernel_thread_sees_sigkill_once_allowed)
{
	static const bool allow[] = {true, false};
	for (bool a : allow) {
		struct kthread_probe probe = {};
		probe.allow = a;
		init_completion(&probe.ready);
		struct task_struct *k = kthread_run(kthread_waits_for_kill, &probe, "sigprobe");
		KT_EXPECT(!IS_ERR(k));
		if (IS_ERR(k))
			return;
		wait_for_completion(&probe.ready);
		KT_EXPECT_EQ(send_sig(SIGKILL, k, 0), 0);
		msleep(150);
		kthread_stop(k);
		KT_EXPECT_EQ(probe.saw_kill, a);
	}
}

namespace {
// A child of parent: created by the suite's task, then handed to parent
// as if parent had forked it (the suite never runs as another task, so
// nothing can preempt it in a borrowed identity).
struct task_struct *create_child_of(struct task_struct *parent)
{
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.exit_signal = SIGUSR1;
	args.fn = never_runs;
	struct task_struct *c = copy_process(nullptr, 0, -1, &args);
	if (IS_ERR(c))
		return c;
	unsigned long flags;
	write_lock_irqsave(&tasklist_lock, flags);
	c->real_parent = c->parent = parent;
	list_move_tail(&c->sibling, &parent->children);
	c->parent_exec_id = parent->self_exec_id;
	write_unlock_irqrestore(&tasklist_lock, flags);
	return c;
}
} // namespace

// The report of a child's exit: the reap decision, the signal chosen and
// the information the parent gets.
KTEST(signal, exit_notification)
{
	static const struct {
		const char *what;
		void __user *handler;
		unsigned long flags;
		int exit_code;
		bool parent_execed;
		bool reap;
		int sig;	// 0: nothing sent
		int code, status;
	} cases[] = {
		{"handled, exit 3", (void __user *)0x401000, 0, 3 << 8, false, false, SIGUSR1, CLD_EXITED, 3},
		{"killed by SIGTERM", (void __user *)0x401000, 0, SIGTERM, false, false, SIGUSR1, CLD_KILLED, SIGTERM},
		{"dumped SIGSEGV", (void __user *)0x401000, 0, SIGSEGV | 0x80, false, false, SIGUSR1, CLD_DUMPED, SIGSEGV},
		{"parent ran exec", (void __user *)0x401000, 0, 0, true, false, SIGCHLD, CLD_EXITED, 0},
		{"SIGCHLD ignored", SIG_IGN, 0, 0, true, true, 0, 0, 0},
		{"SA_NOCLDWAIT", (void __user *)0x401000, SA_NOCLDWAIT, 0, true, true, SIGCHLD, CLD_EXITED, 0},
	};
	for (const auto &c : cases) {
		struct task_struct *parent = create_process();
		KT_EXPECT(!IS_ERR(parent));
		if (IS_ERR(parent))
			return;
		parent->sighand->action[SIGCHLD - 1].sa_handler = c.handler;
		parent->sighand->action[SIGCHLD - 1].sa_flags = c.flags;
		struct task_struct *child = create_child_of(parent);
		KT_EXPECT(!IS_ERR(child));
		if (IS_ERR(child)) {
			reap_unstarted(parent);
			return;
		}
		if (c.parent_execed)
			parent->self_exec_id++;
		child->exit_code = c.exit_code;
		child->exit_state = EXIT_ZOMBIE;

		unsigned long flags;
		write_lock_irqsave(&tasklist_lock, flags);
		bool reap = do_notify_parent(child, child->exit_signal);
		write_unlock_irqrestore(&tasklist_lock, flags);
		KT_EXPECT_EQ(reap, c.reap);

		struct kernel_siginfo info;
		int got = take(parent, &info);
		KT_EXPECT_EQ(got, c.sig);
		if (got && c.sig) {
			KT_EXPECT_EQ(info.si_code, c.code);
			KT_EXPECT_EQ(info.si_status, c.status);
			KT_EXPECT_EQ(info.si_pid, child->pid);
		}
		if (got != c.sig)
			ktest_fail(t, __FILE__, __LINE__, "%s", c.what);
		reap_unstarted(child);
		reap_unstarted(parent);
	}
}

// An action that makes a signal ignored discards its pending instances;
// one that leaves it fatal keeps them. Run on the suite's own task with
// both signals blocked (so they stay pending), then put back as it was.
KTEST(signal, sigaction_to_an_ignored_action_discards_pending)
{
	struct task_struct *me = current;
	struct k_sigaction saved[2] = {me->sighand->action[SIGCHLD - 1], me->sighand->action[SIGTERM - 1]};
	sigset_t old_blocked = me->blocked;
	sigset_t block = me->blocked;
	sigaddset(&block, SIGCHLD);
	sigaddset(&block, SIGTERM);
	set_current_blocked(&block);

	struct k_sigaction handled = {};
	handled.sa_handler = (void __user *)0x401000;
	KT_EXPECT_EQ(do_sigaction(SIGCHLD, &handled, nullptr), 0);
	KT_EXPECT_EQ(send_sig(SIGCHLD, me, 1), 0);
	KT_EXPECT_EQ(send_sig(SIGTERM, me, 1), 0);
	KT_EXPECT(sigismember(&me->pending.signal, SIGCHLD));
	KT_EXPECT(sigismember(&me->pending.signal, SIGTERM));

	struct k_sigaction dfl = {};
	KT_EXPECT_EQ(do_sigaction(SIGCHLD, &dfl, nullptr), 0);
	KT_EXPECT_EQ(do_sigaction(SIGTERM, &dfl, nullptr), 0);
	KT_EXPECT(!sigismember(&me->pending.signal, SIGCHLD));
	KT_EXPECT(sigismember(&me->pending.signal, SIGTERM));

	// Kernel-only signals take no handler, but their action can be read.
	struct k_sigaction old;
	KT_EXPECT_EQ(do_sigaction(SIGKILL, &handled, nullptr), -EINVAL);
	KT_EXPECT_EQ(do_sigaction(SIGKILL, nullptr, &old), 0);

	flush_signals(me);
	unsigned long flags;
	spin_lock_irqsave(&me->sighand->siglock, flags);
	me->sighand->action[SIGCHLD - 1] = saved[0];
	me->sighand->action[SIGTERM - 1] = saved[1];
	spin_unlock_irqrestore(&me->sighand->siglock, flags);
	set_current_blocked(&old_blocked);
}

// A child whose parent dies gets its parent-death signal as a user send
// without information (SI_USER): the permission check must take the
// NOINFO pointer for what it is.
KTEST(signal, parent_death_signal_arrives)
{
	struct task_struct *parent = create_process();
	KT_EXPECT(!IS_ERR(parent));
	if (IS_ERR(parent))
		return;
	struct task_struct *child = create_child_of(parent);
	KT_EXPECT(!IS_ERR(child));
	if (IS_ERR(child)) {
		reap_unstarted(parent);
		return;
	}
	for (int sig = 1; sig <= _NSIG; sig++)
		if (!sig_kernel_only(sig))
			child->sighand->action[sig - 1].sa_handler = (void __user *)0x401000;
	child->pdeath_signal = SIGUSR2;

	parent->flags |= PF_EXITING;
	exit_notify(parent, true);
	KT_EXPECT(child->real_parent != parent);

	struct kernel_siginfo info;
	KT_EXPECT_EQ(take(child, &info), SIGUSR2);
	KT_EXPECT_EQ(info.si_code, SI_USER);
	KT_EXPECT_EQ(take(child, &info), 0);
	if (parent->exit_state != EXIT_DEAD)
		reap_unstarted(parent);
	else
		finish_dead(parent);
	reap_unstarted(child);
}

// A task released with signals still queued gives their pending-limit
// charges back.
KTEST(signal, release_frees_queued_entries)
{
	struct task_struct *p = create_process();
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	struct ucounts *uc = get_ucounts(task_ucounts(p));
	KT_EXPECT(uc != nullptr);
	if (!uc) {
		reap_unstarted(p);
		return;
	}
	long before = get_rlimit_value(uc, UCOUNT_RLIMIT_SIGPENDING);
	struct kernel_siginfo a = queue_info(SIGRTMIN + 1, SI_QUEUE, 1);
	struct kernel_siginfo b = queue_info(SIGUSR1, SI_QUEUE, 2);
	KT_EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &a, p), 0);
	KT_EXPECT_EQ(group_send_sig_info(SIGUSR1, &b, p, PIDTYPE_TGID), 0);
	KT_EXPECT_EQ(get_rlimit_value(uc, UCOUNT_RLIMIT_SIGPENDING), before + 2);
	reap_unstarted(p);
	KT_EXPECT_EQ(get_rlimit_value(uc, UCOUNT_RLIMIT_SIGPENDING), before);
	put_ucounts(uc);
}
