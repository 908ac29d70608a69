// Task creation, release, PIDs and wait on the machine: tasks built by
// copy_process and released without running, a failure injected at every
// unwinding entry of creation, PID allocation around the wrap point and
// chosen numbers, and the reports of wait4 on prepared children.
#include <arch/setup.h>
#include <arch/syscall.h>
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/kernel.h>
#include <orvek/ktest.h>
#include <orvek/percpu.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/vmstat.h>

#include "mm_drain.h"

#define CAP_SYS_ADMIN 21
#define CAP_CHECKPOINT_RESTORE 40

namespace {

int never_runs(void *)
{
	return 0;
}

// One PID stays allocated for the whole suite: a namespace whose PID
// count drops back to none closes, as after its init failed to start.
void hold_anchor_pid()
{
	static struct pid *anchor;
	if (!anchor)
		anchor = alloc_pid(&init_pid_ns, nullptr, 0);
}

struct Snapshot {
	int threads;
	unsigned long stack_kb;
	unsigned int pids;
	unsigned long children;

	static Snapshot take()
	{
		drain_and_fold();
		return {nr_threads, global_node_page_state(NR_KERNEL_STACK_KB), init_pid_ns.pid_allocated,
			list_count_nodes(&current->children)};
	}
	static unsigned long list_count_nodes(struct list_head *head)
	{
		unsigned long n = 0;
		for (struct list_head *p = head->next; p != head; p = p->next)
			n++;
		return n;
	}
};

struct task_struct *create(bool kthread, int exit_signal = SIGCHLD)
{
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.exit_signal = exit_signal;
	args.fn = never_runs;
	args.kthread = kthread;
	return copy_process(nullptr, 0, -1, &args);
}

// What the dead task's last switch does on the scheduler's side.
void finish_dead(struct task_struct *p)
{
	__atomic_store_n(&p->__state, TS_DEAD, __ATOMIC_RELAXED);
	exit_task_stack_account(p);
	put_task_stack(p);
	put_task_struct_rcu_user(p);
}

// Ends a task that was created but never ran, as if it exited at once
// and its parent reaped it.
void reap_unstarted(struct task_struct *p)
{
	p->exit_state = EXIT_DEAD;
	release_task(p);
	finish_dead(p);
}

}  // namespace

KTEST(tasks, create_and_release)
{
	hold_anchor_pid();
	static const bool kinds[] = {true, false};
	for (bool kthread : kinds) {
		Snapshot before = Snapshot::take();
		struct task_struct *p = create(kthread);
		KT_EXPECT(!IS_ERR(p));
		if (IS_ERR(p))
			return;
		KT_EXPECT(p->pid > 0);
		KT_EXPECT_EQ(p->tgid, p->pid);
		KT_EXPECT(p->group_leader == p);
		KT_EXPECT(p->real_parent == current);
		KT_EXPECT(p->parent == current);
		KT_EXPECT_EQ(p->exit_signal, SIGCHLD);
		KT_EXPECT_EQ(!!(p->flags & PF_KTHREAD), kthread);
		KT_EXPECT_EQ(*end_of_stack(p), STACK_END_MAGIC);
		KT_EXPECT_EQ(refcount_read(&p->usage), 1u);
		KT_EXPECT_EQ(refcount_read(&p->rcu_users), 2u);
		KT_EXPECT(p->signal != current->signal);
		KT_EXPECT(p->sighand != current->sighand);
		KT_EXPECT(find_task_by_pid_ns(p->pid, &init_pid_ns) == p);
		KT_EXPECT(pid_task(p->signal->pids[PIDTYPE_TGID], PIDTYPE_TGID) == p);
		KT_EXPECT_EQ(nr_threads, before.threads + 1);
		Snapshot during = Snapshot::take();
		KT_EXPECT_EQ(during.stack_kb, before.stack_kb + THREAD_SIZE / 1024);
		KT_EXPECT_EQ(during.children, before.children + 1);

		pid_t nr = p->pid;
		reap_unstarted(p);
		Snapshot after = Snapshot::take();
		KT_EXPECT(find_pid_ns(nr, &init_pid_ns) == nullptr);
		KT_EXPECT_EQ(after.threads, before.threads);
		KT_EXPECT_EQ(after.stack_kb, before.stack_kb);
		KT_EXPECT_EQ(after.pids, before.pids);
		KT_EXPECT_EQ(after.children, before.children);
	}
}

KTEST(tasks, flag_rules)
{
	static const struct {
		u64 flags;
	} bad[] = {
		{CLONE_NEWNS | CLONE_FS},
		{CLONE_NEWUSER | CLONE_FS},
		{CLONE_THREAD | CLONE_VM},
		{CLONE_SIGHAND},
		{CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWPID},
		{CLONE_PIDFD | CLONE_DETACHED},
		{CLONE_PIDFD | CLONE_THREAD | CLONE_SIGHAND | CLONE_VM},
	};
	Snapshot before = Snapshot::take();
	for (auto &c : bad) {
		struct kernel_clone_args args = {};
		args.flags = c.flags;
		args.fn = never_runs;
		args.kthread = 1;
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		KT_EXPECT(IS_ERR(p) && PTR_ERR(p) == -EINVAL);
	}
	Snapshot after = Snapshot::take();
	KT_EXPECT_EQ(after.threads, before.threads);
	KT_EXPECT_EQ(after.stack_kb, before.stack_kb);
}

// A failure at each step enters the unwinding at its own entry; nothing
// of the child may remain: no PID, no stack, no link, no delayed-signal
// record on the parent.
KTEST(tasks, unwinding_at_every_step)
{
	static const struct {
		int step;
		int err;
	} steps[] = {
		{3, -ENOMEM},  {4, -ENOMEM},  {8, -ENOMEM},  {10, -EAGAIN}, {12, -EAGAIN},
		{14, -ENOMEM}, {18, -ENOMEM}, {19, -ENOMEM}, {20, -ENOMEM}, {21, -ENOMEM},
		{22, -ENOMEM}, {26, -ENOMEM}, {29, -EINTR},
	};
	hold_anchor_pid();
	for (auto &s : steps) {
		Snapshot before = Snapshot::take();
		fork_fail_step = s.step;
		struct task_struct *p = create(true);
		fork_fail_step = 0;
		KT_EXPECT(IS_ERR(p));
		if (!IS_ERR(p)) {
			reap_unstarted(p);
			continue;
		}
		if (PTR_ERR(p) != s.err)
			ktest_fail(t, __FILE__, __LINE__, "step %d: %ld != %d", s.step, PTR_ERR(p), s.err);
		Snapshot after = Snapshot::take();
		if (after.threads != before.threads || after.stack_kb != before.stack_kb || after.pids != before.pids ||
		    after.children != before.children)
			ktest_fail(t, __FILE__, __LINE__, "step %d leaked: threads %d/%d stack %lu/%lu pids %x/%x",
				   s.step, after.threads, before.threads, after.stack_kb, before.stack_kb, after.pids,
				   before.pids);
		KT_EXPECT(hlist_empty(&current->signal->multiprocess));
	}
	// Creation works again once nothing is injected.
	struct task_struct *p = create(true);
	KT_EXPECT(!IS_ERR(p));
	if (!IS_ERR(p))
		reap_unstarted(p);
}

KTEST(tasks, pid_wrap_and_chosen_numbers)
{
	hold_anchor_pid();
	// Near the top of the map the next numbers are the last two, then the
	// allocation wraps to the reserved boundary, not below it.
	idr_set_cursor(&init_pid_ns.idr, (unsigned int)pid_max - 2);
	struct pid *a = alloc_pid(&init_pid_ns, nullptr, 0);
	struct pid *b = alloc_pid(&init_pid_ns, nullptr, 0);
	struct pid *c = alloc_pid(&init_pid_ns, nullptr, 0);
	KT_EXPECT(!IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));
	if (IS_ERR(a) || IS_ERR(b) || IS_ERR(c))
		return;
	KT_EXPECT_EQ(pid_nr(a), pid_max - 2);
	KT_EXPECT_EQ(pid_nr(b), pid_max - 1);
	KT_EXPECT(pid_nr(c) >= RESERVED_PIDS && pid_nr(c) < pid_max - 2);
	KT_EXPECT(find_pid_ns(pid_nr(b), &init_pid_ns) == b);

	// A freed number can be chosen again, one in use cannot, and choosing
	// needs the checkpoint-restore or admin capability.
	pid_t reuse = pid_nr(b);
	free_pid(b);
	KT_EXPECT(find_pid_ns(reuse, &init_pid_ns) == nullptr);
	const bool may_choose = capable(CAP_CHECKPOINT_RESTORE) || capable(CAP_SYS_ADMIN);
	const struct {
		pid_t tid;
		int err;
	} chosen[] = {{0, -EINVAL},
		      {-1, -EINVAL},
		      {0x7fffffff, -EINVAL},
		      {reuse, may_choose ? 0 : -EPERM},
		      {reuse, may_choose ? -EEXIST : -EPERM}};
	struct pid *again = nullptr;
	for (auto ch : chosen) {
		pid_t tid = ch.tid;
		struct pid *r = alloc_pid(&init_pid_ns, &tid, 1);
		if (ch.err) {
			KT_EXPECT(IS_ERR(r) && PTR_ERR(r) == ch.err);
		} else {
			KT_EXPECT(!IS_ERR(r) && pid_nr(r) == reuse);
			again = IS_ERR(r) ? nullptr : r;
		}
	}
	// pid_max itself is never a valid number.
	pid_t top = pid_max;
	struct pid *r = alloc_pid(&init_pid_ns, &top, 1);
	KT_EXPECT(IS_ERR(r) && PTR_ERR(r) == -EINVAL);
	// Two chosen numbers for a one-level namespace are too many.
	pid_t two[2] = {500, 501};
	r = alloc_pid(&init_pid_ns, two, 2);
	KT_EXPECT(IS_ERR(r) && PTR_ERR(r) == -EINVAL);

	unsigned int count = init_pid_ns.pid_allocated;
	free_pid(a);
	free_pid(c);
	if (again)
		free_pid(again);
	KT_EXPECT_EQ(init_pid_ns.pid_allocated, count - (again ? 3 : 2));
	KT_EXPECT(init_pid_ns.pid_allocated & PIDNS_ADDING);
}

// wait4 on children whose state the test sets up: a continued child is
// reported once without keeping a reference, a zombie is reaped, and the
// argument errors come first.
KTEST(tasks, wait_reports)
{
	hold_anchor_pid();
	struct task_struct *p = create(false);
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;

	KT_EXPECT_EQ(kernel_wait4(p->pid, nullptr, WNOHANG, nullptr), 0);
	KT_EXPECT_EQ(kernel_wait4(INT_MIN, nullptr, 0, nullptr), -ESRCH);
	KT_EXPECT_EQ(kernel_wait4(p->pid, nullptr, WNOWAIT, nullptr), -EINVAL);
	KT_EXPECT_EQ(kernel_wait4(p->pid + 1000, nullptr, WNOHANG, nullptr), -ECHILD);

	unsigned int usage = refcount_read(&p->usage);
	p->signal->flags |= SIGNAL_STOP_CONTINUED;
	KT_EXPECT_EQ(kernel_wait4(p->pid, nullptr, WCONTINUED | WNOHANG, nullptr), p->pid);
	KT_EXPECT_EQ(refcount_read(&p->usage), usage);
	// Reported once: the flag is consumed.
	KT_EXPECT_EQ(kernel_wait4(p->pid, nullptr, WCONTINUED | WNOHANG, nullptr), 0);
	KT_EXPECT_EQ(refcount_read(&p->usage), usage);

	// A zombie is reaped by the wait: its PID goes and the parent forgets it.
	Snapshot before = Snapshot::take();
	pid_t nr = p->pid;
	p->exit_code = exit_code_from_status(0x1234);
	p->exit_state = EXIT_ZOMBIE;
	KT_EXPECT_EQ(kernel_wait4(-1, nullptr, WNOHANG, nullptr), nr);
	KT_EXPECT(find_pid_ns(nr, &init_pid_ns) == nullptr);
	KT_EXPECT_EQ(Snapshot::take().children, before.children - 1);
	KT_EXPECT_EQ(p->exit_state, EXIT_DEAD);
	finish_dead(p);
	KT_EXPECT_EQ(kernel_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
}

KTEST(tasks, unshare_flag_checks)
{
	static const struct {
		unsigned long flags;
		long err;
	} cases[] = {
		{0, 0},
		{1UL << 32, -EINVAL},
		{CLONE_PTRACE, -EINVAL},
		{CLONE_VFORK, -EINVAL},
		{CLONE_SETTLS, -EINVAL},
		{CSIGNAL & ~CLONE_NEWTIME, -EINVAL},
		{CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, 0},
	};
	for (auto &c : cases) {
		long err = ksys_unshare(c.flags);
		if (err != c.err)
			ktest_fail(t, __FILE__, __LINE__, "unshare(%#lx): %ld != %ld", c.flags, err, c.err);
	}
}

namespace {

// Runs create() with parent as the current task, as if parent forked.
// No preemption meanwhile: a task switch would make the running task
// current again half-way through.
struct task_struct *create_as(struct task_struct *parent)
{
	struct task_struct *self = current;
	preempt_disable();
	__this_cpu_write(fixed_percpu_data.current_task, parent);
	struct task_struct *p = create(false);
	__this_cpu_write(fixed_percpu_data.current_task, self);
	preempt_enable();
	return p;
}

bool is_child_of(struct task_struct *p, struct task_struct *parent)
{
	struct task_struct *c;
	list_for_each_entry(c, &parent->children, sibling)
		if (c == p)
			return true;
	return false;
}

}  // namespace

// A dying process's children go to the nearest subreaper ancestor, or
// else to the namespace's reaper; the dying process stays a zombie for
// its own parent.
KTEST(tasks, reparenting)
{
	hold_anchor_pid();
	static const bool subreaper_cases[] = {false, true};
	for (bool subreaper : subreaper_cases) {
		struct task_struct *a = create(false);
		KT_EXPECT(!IS_ERR(a));
		if (IS_ERR(a))
			return;
		a->signal->is_child_subreaper = subreaper;
		struct task_struct *b = create_as(a);
		struct task_struct *c = IS_ERR(b) ? b : create_as(b);
		KT_EXPECT(!IS_ERR(b) && !IS_ERR(c));
		if (IS_ERR(b) || IS_ERR(c))
			return;
		KT_EXPECT(c->real_parent == b && is_child_of(c, b));
		KT_EXPECT_EQ(!!c->signal->has_child_subreaper, subreaper);

		b->flags |= PF_EXITING;
		exit_notify(b, true);
		struct task_struct *expect = subreaper ? a : init_pid_ns.child_reaper;
		KT_EXPECT(c->real_parent == expect && c->parent == expect);
		KT_EXPECT(is_child_of(c, expect));
		KT_EXPECT(list_empty(&b->children));
		KT_EXPECT_EQ(c->exit_signal, SIGCHLD);
		// b's parent does not ignore SIGCHLD: b waits as a zombie.
		KT_EXPECT_EQ(b->exit_state, EXIT_ZOMBIE);
		KT_EXPECT(is_child_of(b, a));

		b->exit_state = EXIT_DEAD;
		release_task(b);
		finish_dead(b);
		reap_unstarted(c);
		reap_unstarted(a);
	}
}


// waitid with WNOWAIT reports a zombie and leaves it, its usage count
// unchanged, for the next wait, which reaps it.
KTEST(tasks, waitid_nowait_keeps_zombie)
{
	hold_anchor_pid();
	struct task_struct *p = create(false);
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	pid_t nr = p->pid;
	p->exit_code = exit_code_from_status(3);
	p->exit_state = EXIT_ZOMBIE;
	unsigned int usage = refcount_read(&p->usage);

	struct pt_regs regs = {};
	regs.di = P_PID;
	regs.si = (unsigned long)nr;
	regs.dx = 0;  // no siginfo record
	regs.r10 = WEXITED | WNOWAIT | WNOHANG;
	KT_EXPECT_EQ(__x64_sys_waitid(&regs), 0);
	KT_EXPECT_EQ(refcount_read(&p->usage), usage);
	KT_EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
	KT_EXPECT(find_pid_ns(nr, &init_pid_ns) != nullptr);

	static const struct {
		int which;
		long id;
		int options;
	} bad[] = {{P_PID, 0, WEXITED}, {P_PID, 1, 0}, {7, 1, WEXITED}, {P_PGID, -1, WEXITED}, {P_ALL, 0, 0x10}};
	for (auto &b : bad) {
		struct pt_regs r = {};
		r.di = (unsigned long)b.which;
		r.si = (unsigned long)b.id;
		r.r10 = (unsigned long)b.options;
		KT_EXPECT_EQ(__x64_sys_waitid(&r), -EINVAL);
	}

	regs.r10 = WEXITED | WNOHANG;
	KT_EXPECT_EQ(__x64_sys_waitid(&regs), 0);
	KT_EXPECT(find_pid_ns(nr, &init_pid_ns) == nullptr);
	KT_EXPECT_EQ(p->exit_state, EXIT_DEAD);
	finish_dead(p);
}

// A thread joins its leader's group: same thread-group ID, shared signal
// record and handlers, no exit signal; it is reaped as soon as it exits.
KTEST(tasks, thread_in_group)
{
	hold_anchor_pid();
	struct task_struct *leader = create(false);
	KT_EXPECT(!IS_ERR(leader));
	if (IS_ERR(leader))
		return;
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_UNTRACED;
	args.fn = never_runs;
	struct task_struct *self = current;
	__this_cpu_write(fixed_percpu_data.current_task, leader);
	struct task_struct *th = copy_process(nullptr, 0, -1, &args);
	__this_cpu_write(fixed_percpu_data.current_task, self);
	KT_EXPECT(!IS_ERR(th));
	if (IS_ERR(th)) {
		reap_unstarted(leader);
		return;
	}
	KT_EXPECT_EQ(th->tgid, leader->pid);
	KT_EXPECT(th->pid != leader->pid);
	KT_EXPECT(th->group_leader == leader);
	KT_EXPECT(th->signal == leader->signal && th->sighand == leader->sighand);
	KT_EXPECT_EQ(th->exit_signal, -1);
	KT_EXPECT(th->real_parent == leader->real_parent);
	KT_EXPECT_EQ(leader->signal->nr_threads, 2);
	// The walk over every thread of every process finds both.
	int seen = 0;
	struct task_struct *proc, *thr;
	rcu_read_lock();
	for_each_process_thread(proc, thr)
		seen += (thr == leader || thr == th);
	rcu_read_unlock();
	KT_EXPECT_EQ(seen, 2);
	KT_EXPECT_EQ(atomic_read(&leader->signal->live), 2);
	KT_EXPECT(!thread_group_empty(leader));
	KT_EXPECT(pid_task(find_pid_ns(th->pid, &init_pid_ns), PIDTYPE_PID) == th);

	pid_t tnr = th->pid;
	atomic_dec(&leader->signal->live);
	th->flags |= PF_EXITING;
	exit_notify(th, false);
	KT_EXPECT_EQ(th->exit_state, EXIT_DEAD);
	KT_EXPECT(find_pid_ns(tnr, &init_pid_ns) == nullptr);
	KT_EXPECT_EQ(leader->signal->nr_threads, 1);
	KT_EXPECT(thread_group_empty(leader));
	finish_dead(th);
	reap_unstarted(leader);
}


KTEST(tasks, personality_query_and_set)
{
	unsigned int saved = current->personality;
	static const struct {
		unsigned long arg;
		long result;  // the previous word
		unsigned int after;
	} steps[] = {
		{0xffffffff, 0, 0},
		{0x0008, 0, 0x0008},
		{0xffffffff, 0x0008, 0x0008},
		{0x12345678, 0x0008, 0x12345678},  // stored unchecked
		{0, 0x12345678, 0},
	};
	current->personality = 0;
	for (auto &s : steps) {
		struct pt_regs regs = {};
		regs.di = s.arg;
		KT_EXPECT_EQ(__x64_sys_personality(&regs), s.result);
		KT_EXPECT_EQ(current->personality, s.after);
	}
	current->personality = saved;
}

#include <orvek/kthread.h>

// With no creator running, a request fails at once instead of waiting
// for ever on a completion nobody will complete.
KTEST(tasks, kthread_create_without_kthreadd)
{
	// Once kthreadd runs, the creation path is the one taken instead.
	if (kthreadd_task)
		return;
	struct task_struct *k = kthread_create(never_runs, nullptr, "tasks-test/%d", 1);
	KT_EXPECT(IS_ERR(k) && PTR_ERR(k) == -EAGAIN);
}
