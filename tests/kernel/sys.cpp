// The process calls on the machine: process groups and sessions across
// children that run, usage of reaped children, priorities by process and
// group, limits of other processes with their permission rules, host
// names seen through uname, times, and the prctl options that need no
// user memory. Children run a function and report through KT_EXPECT
// while the suite waits for them.
#include <arch/syscall.h>
#include <orvek/capability.h>
#include <orvek/completion.h>
#include <orvek/cred.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <arch/mmu_context.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/sched/mm.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/pid_namespace.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>
#include <orvek/utsname.h>
#include <uapi/orvek/personality.h>
#include <uapi/orvek/prctl.h>

namespace {

struct child_ctx {
	struct ktest *t;
	struct completion go;	   // the child waits for it when asked to
	struct completion ready;   // the child's first step is done
	bool wait_for_go;
	long result[8];
};

// A process child of the suite's task that has not run yet; the caller
// wakes it with wake_up_new_task and reaps it with kernel_wait.
struct task_struct *fork_child(int (*fn)(void *), void *arg)
{
	struct kernel_clone_args args = {};
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.exit_signal = SIGCHLD;
	args.fn = fn;
	args.fn_arg = arg;
	return copy_process(nullptr, 0, -1, &args);
}

pid_t run_and_reap(struct task_struct *p)
{
	int status = 0;
	pid_t pid = p->pid;
	wake_up_new_task(p);
	return kernel_wait(pid, &status);
}

// Makes mm the task's own address space as a program load would: the
// CPU switches to its tables and the borrowed lazy one is given back, so
// that exit later finds the task running on mm.
void adopt_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	task_lock(tsk);
	local_irq_disable();
	struct mm_struct *lazy = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	switch_mm_irqs_off(lazy, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	if (lazy)
		mmdrop(lazy);
}

// A process child that never entered user mode ends here rather than
// returning into a user frame it does not have.
[[noreturn]] void child_exit()
{
	do_exit(0);
}

int idle_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	if (c && c->wait_for_go) {
		complete(&c->ready);
		wait_for_completion(&c->go);
	}
	child_exit();
}

pid_t nr(struct pid *pid)
{
	return pid_vnr(pid);
}

// Installs credentials of uid/gid 1000 without capabilities for a scope.
struct unprivileged {
	const struct cred *old;
	unprivileged() : old(get_cred(current->cred))
	{
		struct cred *c = prepare_creds();
		c->uid = c->euid = c->suid = c->fsuid = KUIDT_INIT(1000);
		c->gid = c->egid = c->sgid = c->fsgid = KGIDT_INIT(1000);
		c->cap_effective = CAP_EMPTY_SET;
		c->cap_permitted = CAP_EMPTY_SET;
		// Without counts of its own the scope would run under root's;
		// the cases that depend on it then fail on their own checks.
		if (set_cred_ucounts(c))
			pr_err("sys: no counts for uid 1000\n");
		commit_creds(c);
	}
	~unprivileged() { commit_creds((struct cred *)old); }
};

} // namespace

// setpgid from the parent's side: every refusal in the order the rules
// are checked, then a child joining another child's group.
KTEST(sys, setpgid_rules)
{
	struct task_struct *a = fork_child(idle_child, nullptr);
	struct task_struct *b = IS_ERR(a) ? a : fork_child(idle_child, nullptr);
	KT_EXPECT(!IS_ERR(a) && !IS_ERR(b));
	if (IS_ERR(a) || IS_ERR(b))
		return;

	KT_EXPECT_EQ(ksys_setpgid(a->pid, 0), 0);
	KT_EXPECT(task_pgrp(a) == task_pid(a));
	struct pt_regs regs = {};
	regs.di = (unsigned long)a->pid;
	KT_EXPECT_EQ(__x64_sys_getpgid(&regs), a->pid);

	static const struct {
		const char *what;
		int pgid;
		int err;
	} refusals[] = {
		{"negative group", -1, -EINVAL},
		{"no such group in the session", 0x7ffffff0, -EPERM},
	};
	for (const auto &r : refusals)
		KT_EXPECT_EQ(ksys_setpgid(a->pid, r.pgid), r.err);
	KT_EXPECT_EQ(ksys_setpgid(0x7ffffff0, 0), -ESRCH);
	// kthreadd is neither the caller nor its child.
	KT_EXPECT_EQ(ksys_setpgid(2, 0), -ESRCH);

	// A child that has executed a program is out of reach.
	b->flags &= ~PF_FORKNOEXEC;
	KT_EXPECT_EQ(ksys_setpgid(b->pid, a->pid), -EACCES);
	b->flags |= PF_FORKNOEXEC;
	b->signal->leader = 1;
	KT_EXPECT_EQ(ksys_setpgid(b->pid, a->pid), -EPERM);
	b->signal->leader = 0;

	KT_EXPECT_EQ(ksys_setpgid(b->pid, a->pid), 0);
	KT_EXPECT(task_pgrp(b) == task_pid(a));
	KT_EXPECT_EQ(ksys_getpriority(PRIO_PGRP, a->pid), 20);

	const pid_t apid = a->pid, bpid = b->pid;
	KT_EXPECT_EQ(run_and_reap(a), apid);
	KT_EXPECT_EQ(run_and_reap(b), bpid);
}

namespace {

int session_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	struct ktest *t = c->t;
	const pid_t me = nr(task_pid(current));
	struct pt_regs regs = {};

	c->result[0] = ksys_setsid();
	c->result[1] = ksys_setsid();
	c->result[2] = ksys_setpgid(0, 0);
	KT_EXPECT_EQ(__x64_sys_getsid(&regs), me);
	KT_EXPECT_EQ(__x64_sys_getpgrp(&regs), me);
	KT_EXPECT_EQ(__x64_sys_getpid(&regs), me);
	KT_EXPECT(current->signal->leader);
	complete(&c->ready);
	wait_for_completion(&c->go);
	child_exit();
}

int setsid_as_group_leader(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	c->result[0] = ksys_setsid();
	child_exit();
}

} // namespace

// A new child becomes a session leader once; a session leader cannot
// change its group, a group cannot be joined from another session, and a
// process-group leader cannot start a session.
KTEST(sys, setsid_rules)
{
	static struct child_ctx c;
	c = {};
	c.t = t;
	init_completion(&c.go);
	init_completion(&c.ready);
	struct task_struct *s = fork_child(session_child, &c);
	struct task_struct *other = IS_ERR(s) ? s : fork_child(idle_child, nullptr);
	KT_EXPECT(!IS_ERR(s) && !IS_ERR(other));
	if (IS_ERR(s) || IS_ERR(other))
		return;
	pid_t spid = s->pid;
	wake_up_new_task(s);
	wait_for_completion(&c.ready);

	KT_EXPECT_EQ(c.result[0], spid);
	KT_EXPECT_EQ(c.result[1], -EPERM);
	KT_EXPECT_EQ(c.result[2], -EPERM);
	KT_EXPECT(task_session(s) != task_session(current));
	// The child now lives in another session.
	KT_EXPECT_EQ(ksys_setpgid(spid, 0), -EPERM);
	// Its group belongs to that session.
	KT_EXPECT_EQ(ksys_setpgid(other->pid, spid), -EPERM);
	struct pt_regs regs = {};
	regs.di = (unsigned long)spid;
	KT_EXPECT_EQ(__x64_sys_getsid(&regs), spid);
	complete(&c.go);
	int status;
	KT_EXPECT_EQ(kernel_wait(spid, &status), spid);

	// A child made a group leader before it runs.
	static struct child_ctx g;
	g = {};
	struct task_struct *leader = fork_child(setsid_as_group_leader, &g);
	KT_EXPECT(!IS_ERR(leader));
	if (!IS_ERR(leader)) {
		const pid_t lpid = leader->pid;
		KT_EXPECT_EQ(ksys_setpgid(lpid, 0), 0);
		KT_EXPECT_EQ(run_and_reap(leader), lpid);
		KT_EXPECT_EQ(g.result[0], -EPERM);
	}
	const pid_t opid = other->pid;
	KT_EXPECT_EQ(run_and_reap(other), opid);
}

namespace {

int burn_cpu(void *arg)
{
	unsigned long end = jiffies + (unsigned long)arg;
	while (time_before(jiffies, end))
		__builtin_ia32_pause();
	child_exit();
}

u64 tv_ns(const struct __kernel_old_timeval &tv)
{
	return (u64)tv.tv_sec * 1000000000ULL + (u64)tv.tv_usec * 1000ULL;
}

} // namespace

// A child's CPU time shows in the children usage only once it is reaped;
// wait4 reports the child's own usage; a new child starts at zero.
KTEST(sys, rusage_of_children)
{
	struct rusage before, unreaped, after, child;
	getrusage(current, RUSAGE_CHILDREN, &before);

	struct task_struct *p = fork_child(burn_cpu, (void *)60UL);
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	// The copy of the parent carries none of the parent's usage.
	KT_EXPECT_EQ(p->utime + p->stime, 0);
	KT_EXPECT_EQ(p->nvcsw + p->nivcsw, 0);
	pid_t pid = p->pid;
	wake_up_new_task(p);
	msleep(100);
	getrusage(current, RUSAGE_CHILDREN, &unreaped);
	KT_EXPECT_EQ(tv_ns(unreaped.ru_utime) + tv_ns(unreaped.ru_stime),
		     tv_ns(before.ru_utime) + tv_ns(before.ru_stime));

	memset(&child, 0, sizeof(child));
	KT_EXPECT_EQ(kernel_wait4(pid, nullptr, 0, &child), pid);
	const u64 own = tv_ns(child.ru_utime) + tv_ns(child.ru_stime);
	KT_EXPECT(own >= 40000000ULL);

	getrusage(current, RUSAGE_CHILDREN, &after);
	const u64 grew = tv_ns(after.ru_utime) + tv_ns(after.ru_stime) - tv_ns(before.ru_utime) -
			 tv_ns(before.ru_stime);
	KT_EXPECT(grew >= 40000000ULL);

	// The same figures through times(2), in ticks of 10 ms.
	struct task_cputime self;
	thread_group_cputime(current, &self);
	KT_EXPECT(self.sum_exec_runtime > 0);
	KT_EXPECT(current->signal->cutime + current->signal->cstime >= 40000000ULL);

	struct pt_regs bad = {};
	bad.di = (unsigned long)-2;
	KT_EXPECT_EQ(__x64_sys_getrusage(&bad), -EINVAL);
}

KTEST(sys, times_advance)
{
	struct pt_regs regs = {};  // no buffer: only the tick count
	long t0 = __x64_sys_times(&regs);
	msleep(60);
	long t1 = __x64_sys_times(&regs);
	KT_EXPECT(t1 - t0 >= 5);
}

// getpriority reports 20 - nice; setpriority clamps, needs the same user
// or CAP_SYS_NICE, and lowering nice needs the nice limit or the
// capability.
KTEST(sys, priority_round_trip)
{
	const int saved = task_nice(current);
	static const struct {
		int set;
		long get;
	} cases[] = {{5, 15}, {0, 20}, {-20, 40}, {19, 1}, {-100, 40}, {100, 1}};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, 0, c.set), 0);
		KT_EXPECT_EQ(ksys_getpriority(PRIO_PROCESS, 0), c.get);
	}
	KT_EXPECT_EQ(ksys_setpriority(3, 0, 0), -EINVAL);
	KT_EXPECT_EQ(ksys_getpriority(-1, 0), -EINVAL);
	KT_EXPECT_EQ(ksys_getpriority(PRIO_PROCESS, 0x7ffffff0), -ESRCH);
	KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, 0x7ffffff0, 0), -ESRCH);

	struct task_struct *child = fork_child(idle_child, nullptr);
	KT_EXPECT(!IS_ERR(child));
	if (IS_ERR(child))
		return;
	KT_EXPECT_EQ(ksys_setpgid(child->pid, 0), 0);
	KT_EXPECT_EQ(ksys_setpriority(PRIO_PGRP, child->pid, 7), 0);
	KT_EXPECT_EQ(task_nice(child), 7);
	KT_EXPECT_EQ(ksys_getpriority(PRIO_PGRP, child->pid), 13);
	KT_EXPECT(ksys_getpriority(PRIO_USER, 0) >= 20);
	KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, 0, 0), 0);
	{
		unprivileged u;
		KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, child->pid, 10), -EPERM);
		// The caller's own nice may go up, but not back down.
		KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, 0, 10), 0);
		KT_EXPECT_EQ(ksys_setpriority(PRIO_PROCESS, 0, 5), -EACCES);
		KT_EXPECT_EQ(task_nice(current), 10);
		KT_EXPECT_EQ(ksys_setpriority(PRIO_USER, 0x7ffffff0, 0), -ESRCH);
	}
	const pid_t cpid = child->pid;
	KT_EXPECT_EQ(run_and_reap(child), cpid);
	set_user_nice(current, saved);
}

// Limits: the checks of a new value, the inheritance at fork, and
// prlimit64 on another process with and without matching ids.
KTEST(sys, prlimit_rules)
{
	struct rlimit saved, r, old;
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_NOFILE, nullptr, &saved), 0);

	static const struct {
		unsigned int resource;
		unsigned long cur, max;
		int err;
	} cases[] = {
		{RLIMIT_NOFILE, 100, 50, -EINVAL},
		{RLIMIT_NOFILE, 10, (unsigned long)sysctl_nr_open + 1, -EPERM},
		{(unsigned int)-1, 1, 1, -EINVAL},
		{RLIM_NLIMITS, 1, 1, -EINVAL},
		{RLIMIT_NOFILE, 200, 400, 0},
	};
	for (const auto &c : cases) {
		r = {c.cur, c.max};
		KT_EXPECT_EQ(do_prlimit(current, c.resource, &r, nullptr), c.err);
	}
	KT_EXPECT_EQ(rlimit(RLIMIT_NOFILE), 200);
	KT_EXPECT_EQ(rlimit_max(RLIMIT_NOFILE), 400);

	// A negative resource number from user space is refused, not used.
	struct pt_regs regs = {};
	regs.si = (unsigned long)-1;
	KT_EXPECT_EQ(__x64_sys_prlimit64(&regs), -EINVAL);
	regs.di = (unsigned long)-1;
	KT_EXPECT_EQ(__x64_sys_getrlimit(&regs), -EINVAL);

	struct task_struct *root_child = fork_child(idle_child, nullptr);
	KT_EXPECT(!IS_ERR(root_child));
	if (IS_ERR(root_child))
		return;
	KT_EXPECT_EQ(task_rlimit(root_child, RLIMIT_NOFILE), 200);
	r = {64, 128};
	KT_EXPECT_EQ(kernel_prlimit(root_child->pid, RLIMIT_NOFILE, &r, &old), 0);
	KT_EXPECT_EQ(old.rlim_cur, 200);
	KT_EXPECT_EQ(task_rlimit(root_child, RLIMIT_NOFILE), 64);
	KT_EXPECT_EQ(rlimit(RLIMIT_NOFILE), 200);
	KT_EXPECT_EQ(kernel_prlimit(0x7ffffff0, RLIMIT_NOFILE, nullptr, &old), -ESRCH);

	{
		unprivileged u;
		struct task_struct *own_child = fork_child(idle_child, nullptr);
		KT_EXPECT(!IS_ERR(own_child));
		KT_EXPECT_EQ(kernel_prlimit(root_child->pid, RLIMIT_NOFILE, nullptr, &old), -EPERM);
		r = {32, 64};
		if (!IS_ERR(own_child)) {
			KT_EXPECT_EQ(kernel_prlimit(own_child->pid, RLIMIT_NOFILE, &r, nullptr), 0);
			// Raising the hard limit needs CAP_SYS_RESOURCE.
			r = {32, 65};
			KT_EXPECT_EQ(kernel_prlimit(own_child->pid, RLIMIT_NOFILE, &r, nullptr), -EPERM);
			KT_EXPECT_EQ(task_rlimit_max(own_child, RLIMIT_NOFILE), 64);
			const pid_t opid = own_child->pid;
			KT_EXPECT_EQ(run_and_reap(own_child), opid);
		}
	}
	const pid_t rpid = root_child->pid;
	KT_EXPECT_EQ(run_and_reap(root_child), rpid);
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_NOFILE, &saved, nullptr), 0);
}

// Host names through uname, the length rule and the privilege; the
// personality overrides of the record.
KTEST(sys, host_name_and_uname)
{
	struct new_utsname name;
	char saved[__NEW_UTS_LEN + 1];
	uname_fill(&name);
	memcpy(saved, name.nodename, sizeof(saved));

	KT_EXPECT_EQ(uts_set_name(UTS_PROC_HOSTNAME, "orvek-test", 10), 0);
	uname_fill(&name);
	KT_EXPECT_STREQ(name.nodename, "orvek-test");

	static const char long_name[66] = "0123456789012345678901234567890123456789012345678901234567890123X";
	KT_EXPECT_EQ(uts_set_name(UTS_PROC_HOSTNAME, long_name, 65), -EINVAL);
	KT_EXPECT_EQ(uts_set_name(UTS_PROC_HOSTNAME, long_name, 64), 0);
	uname_fill(&name);
	KT_EXPECT_EQ(strlen(name.nodename), 64);
	KT_EXPECT_EQ(uts_set_name(UTS_PROC_HOSTNAME, "", 0), 0);
	uname_fill(&name);
	KT_EXPECT_STREQ(name.nodename, "");
	{
		unprivileged u;
		KT_EXPECT_EQ(uts_set_name(UTS_PROC_DOMAINNAME, "x", 1), -EPERM);
	}
	KT_EXPECT_EQ(uts_set_name(UTS_PROC_HOSTNAME, saved, strlen(saved)), 0);

	const unsigned int pers = current->personality;
	current->personality = PER_ORVEK32;
	uname_fill(&name);
	KT_EXPECT_STREQ(name.machine, "i686");
	current->personality = UNAME26;
	uname_fill(&name);
	KT_EXPECT(strncmp(name.release, "2.6.61", 6) == 0);
	KT_EXPECT_STREQ(name.machine, "x86_64");
	current->personality = pers;
	uname_fill(&name);
	KT_EXPECT_STREQ(name.release, init_uts_ns.name.release);
}

namespace {

// prctl options on a child of its own, since some of them never reset.
int prctl_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	struct ktest *t = c->t;

	static const struct {
		int option;
		unsigned long a2, a3, a4, a5;
		long result;
	} table[] = {
		{0x7fff, 0, 0, 0, 0, -EINVAL},			 // unknown
		{PR_SET_FP_MODE, 0, 0, 0, 0, -EINVAL},		 // other architectures only
		{PR_SVE_SET_VL, 0, 0, 0, 0, -EINVAL},
		{PR_SET_PDEATHSIG, 65, 0, 0, 0, -EINVAL},
		{PR_SET_PDEATHSIG, 0, 0, 0, 0, 0},
		{PR_GET_TIMING, 0, 0, 0, 0, PR_TIMING_STATISTICAL},
		{PR_SET_TIMING, PR_TIMING_TIMESTAMP, 0, 0, 0, -EINVAL},
		{PR_SET_TIMERSLACK, 123456, 0, 0, 0, 0},
		{PR_GET_TIMERSLACK, 0, 0, 0, 0, 123456},
		{PR_SET_TIMERSLACK, 0, 0, 0, 0, 0},
		{PR_GET_TIMERSLACK, 0, 0, 0, 0, 50000},
		{PR_MCE_KILL, 1, 7, 0, 0, -EINVAL},
		{PR_MCE_KILL_GET, 0, 0, 0, 0, 0},
		{PR_MCE_KILL, 1, 2, 0, 0, 0},
		{PR_MCE_KILL_GET, 0, 0, 0, 0, 2},
		{PR_MCE_KILL, 1, 1, 0, 1, -EINVAL},
		{PR_SET_NO_NEW_PRIVS, 2, 0, 0, 0, -EINVAL},
		{PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0, 0},
		{PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0, 0},
		{PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0, 1},
		{PR_SET_IO_FLUSHER, 1, 0, 0, 0, 0},
		{PR_GET_IO_FLUSHER, 0, 0, 0, 0, 1},
		{PR_SET_IO_FLUSHER, 2, 0, 0, 0, -EINVAL},
		{PR_SET_IO_FLUSHER, 0, 0, 0, 0, 0},
		{PR_GET_IO_FLUSHER, 0, 0, 0, 0, 0},
		{PR_SET_DUMPABLE, 2, 0, 0, 0, -EINVAL},
		{PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0, 0},
	};
	for (const auto &row : table) {
		long got = prctl_dispatch(row.option, row.a2, row.a3, row.a4, row.a5);
		if (got != row.result)
			ktest_fail(t, __FILE__, __LINE__, "prctl(%d, %lu, %lu): %ld != %ld", row.option, row.a2,
				   row.a3, got, row.result);
	}
	KT_EXPECT(current->signal->is_child_subreaper);
	{
		unprivileged u;
		KT_EXPECT_EQ(prctl_dispatch(PR_SET_IO_FLUSHER, 1, 0, 0, 0), -EPERM);
		KT_EXPECT_EQ(prctl_dispatch(PR_GET_IO_FLUSHER, 0, 0, 0, 0), -EPERM);
	}
	child_exit();
}

} // namespace

KTEST(sys, prctl_options)
{
	static struct child_ctx c;
	c = {};
	c.t = t;
	struct task_struct *p = fork_child(prctl_child, &c);
	KT_EXPECT(!IS_ERR(p));
	if (!IS_ERR(p)) {
		const pid_t pid = p->pid;
		KT_EXPECT_EQ(run_and_reap(p), pid);
	}
}

namespace {

// PR_SET_MM on an address space of the child's own, without areas.
int set_mm_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	struct ktest *t = c->t;
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm != nullptr);
	if (!mm)
		child_exit();
	mm->start_code = 0x400000;
	mm->end_code = 0x401000;
	mm->start_data = 0x600000;
	mm->end_data = 0x601000;
	mm->start_brk = mm->brk = 0x602000;
	mm->start_stack = 0x7ff000000000;
	mm->arg_start = mm->arg_end = 0x7ff000001000;
	mm->env_start = mm->env_end = 0x7ff000002000;
	adopt_mm(mm);

	static const struct {
		const char *what;
		int opt;
		unsigned long addr, arg4, arg5;
		int err;
	} table[] = {
		{"below mmap_min_addr", PR_SET_MM_START_CODE, 0xfff, 0, 0, -EINVAL},
		{"fifth argument", PR_SET_MM_START_CODE, 0x300000, 0, 1, -EINVAL},
		{"fourth argument", PR_SET_MM_START_CODE, 0x300000, 1, 0, -EINVAL},
		{"empty code", PR_SET_MM_END_CODE, 0x400000, 0, 0, -EINVAL},
		{"empty data", PR_SET_MM_END_DATA, 0x600000, 0, 0, 0},
		{"unknown field", 99, 0x300000, 0, 0, -EINVAL},
		// No area lies at or above the address: the stack cannot be there.
		{"stack without an area", PR_SET_MM_START_STACK, 0x7ff000000000, 0, 0, -EFAULT},
		{"argument end without an area", PR_SET_MM_ARG_END, 0x7ff000001800, 0, 0, -EFAULT},
		{"descriptor not open", PR_SET_MM_EXE_FILE, 3, 0, 0, -EBADF},
		{"auxiliary vector too long", PR_SET_MM_AUXV, 0x1000, 385, 0, -EINVAL},
		{"map of the wrong size", PR_SET_MM_MAP, 0x1000, 100, 0, -EINVAL},
	};
	for (const auto &row : table) {
		int got = (int)prctl_dispatch(PR_SET_MM, (unsigned long)row.opt, row.addr, row.arg4, row.arg5);
		if (got != row.err)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d != %d", row.what, got, row.err);
		// Every return leaves both address-space locks free.
		KT_EXPECT(!spin_is_locked(&mm->arg_lock));
		bool free = mmap_write_trylock(mm);
		KT_EXPECT(free);
		if (free)
			mmap_write_unlock(mm);
	}
	KT_EXPECT_EQ(mm->end_data, 0x600000);
	KT_EXPECT_EQ(mm->start_stack, 0x7ff000000000);
	KT_EXPECT_EQ(mm->end_code, 0x401000);

	KT_EXPECT_EQ(prctl_dispatch(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
	KT_EXPECT_EQ(prctl_dispatch(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
	KT_EXPECT_EQ(prctl_dispatch(PR_SET_THP_DISABLE, 0, 0, 0, 0), 0);
	KT_EXPECT_EQ(prctl_dispatch(PR_GET_THP_DISABLE, 0, 0, 0, 0), 0);
	KT_EXPECT_EQ(prctl_dispatch(PR_GET_THP_DISABLE, 1, 0, 0, 0), -EINVAL);
	{
		unprivileged u;
		KT_EXPECT_EQ(prctl_dispatch(PR_SET_MM, PR_SET_MM_START_CODE, 0x300000, 0, 0), -EPERM);
	}

	child_exit();
}

} // namespace

// PR_SET_MM: the argument and field checks, and every failure returns
// with the mmap lock and arg_lock released.
KTEST(sys, set_mm_fields)
{
	static struct child_ctx c;
	c = {};
	c.t = t;
	struct task_struct *p = fork_child(set_mm_child, &c);
	KT_EXPECT(!IS_ERR(p));
	if (!IS_ERR(p)) {
		const pid_t pid = p->pid;
		KT_EXPECT_EQ(run_and_reap(p), pid);
	}
}

// sysinfo on this machine: RAM in bytes fits, so mem_unit is 1.
KTEST(sys, sysinfo_in_bytes)
{
	struct sysinfo info;
	do_sysinfo(&info);
	KT_EXPECT_EQ(info.mem_unit, 1);
	KT_EXPECT_EQ(info.totalram, totalram_pages() * 4096UL);
	KT_EXPECT(info.freeram > 0 && info.freeram <= info.totalram);
	KT_EXPECT_EQ(info.totalswap, 0);
	KT_EXPECT(info.procs >= 2);
	KT_EXPECT(info.uptime >= 0);
}

// The caller's own usage: the thread's time is part of the group's.
KTEST(sys, rusage_of_self)
{
	unsigned long end = jiffies + 20;
	while (time_before(jiffies, end))
		__builtin_ia32_pause();
	struct rusage self, thread;
	getrusage(current, RUSAGE_THREAD, &thread);
	getrusage(current, RUSAGE_SELF, &self);
	KT_EXPECT(tv_ns(thread.ru_utime) + tv_ns(thread.ru_stime) >= 10000000ULL);
	KT_EXPECT(tv_ns(self.ru_utime) + tv_ns(self.ru_stime) >= tv_ns(thread.ru_utime) + tv_ns(thread.ru_stime));
	KT_EXPECT(self.ru_nvcsw >= thread.ru_nvcsw);
}

// A set-uid call to a user over its process limit flags the caller for
// the next program execution instead of failing; root is never flagged.
KTEST(sys, nproc_flag_on_setuid)
{
	struct rlimit saved, zero = {0, 0};
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_NPROC, nullptr, &saved), 0);
	struct task_struct *other;
	{
		unprivileged u;  // a live process of uid 1000
		other = fork_child(idle_child, nullptr);
	}
	KT_EXPECT(!IS_ERR(other));
	if (IS_ERR(other))
		return;
	const unsigned int flags = current->flags;
	const struct cred *old = get_cred(current->cred);
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_NPROC, &zero, nullptr), 0);

	KT_EXPECT_EQ(__sys_setreuid(1000, (uid_t)-1), 0);
	KT_EXPECT(current->flags & PF_NPROC_EXCEEDED);
	commit_creds((struct cred *)get_cred(old));
	current->flags = flags & ~PF_NPROC_EXCEEDED;

	// Within the limit: the flag stays clear.
	KT_EXPECT_EQ(do_prlimit(current, RLIMIT_NPROC, &saved, nullptr), 0);
	KT_EXPECT_EQ(__sys_setreuid(1000, (uid_t)-1), 0);
	KT_EXPECT(!(current->flags & PF_NPROC_EXCEEDED));
	commit_creds((struct cred *)old);
	current->flags = flags;

	const pid_t pid = other->pid;
	KT_EXPECT_EQ(run_and_reap(other), pid);
}

namespace {

// Runs with an address space whose resident set peaked at 10 MiB and
// leaves it at exit.
int rss_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	struct ktest *t = c->t;
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm != nullptr);
	if (!mm)
		child_exit();
	mm->hiwater_rss = 2560;
	adopt_mm(mm);
	struct rusage r;
	getrusage(current, RUSAGE_SELF, &r);
	KT_EXPECT_EQ(r.ru_maxrss, 10240);
	child_exit();
}

} // namespace

// ru_maxrss in KiB: of a live address space, and of a reaped child.
KTEST(sys, maxrss_in_kib)
{
	static struct child_ctx c;
	c = {};
	c.t = t;
	struct task_struct *p = fork_child(rss_child, &c);
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	const pid_t pid = p->pid;
	struct rusage child, children;
	wake_up_new_task(p);
	KT_EXPECT_EQ(kernel_wait4(pid, nullptr, 0, &child), pid);
	KT_EXPECT_EQ(child.ru_maxrss, 10240);
	getrusage(current, RUSAGE_CHILDREN, &children);
	KT_EXPECT(children.ru_maxrss >= 10240);
}
