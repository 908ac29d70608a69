// The text of /proc/N/status, stat and statm. Values are snapshots: each
// group is read under its own lock (RCU, the task lock, the signal-hand
// lock), never all under one, so groups may disagree with each other.
#include "internal.h"
#include "../internal.h"

#include <orvek/capability.h>
#include <orvek/cpumask.h>
#include <orvek/cred.h>
#include <orvek/fdtable.h>
#include <orvek/fs_struct.h>
#include <orvek/jiffies.h>
#include <orvek/mm.h>
#include <orvek/sched/mm.h>
#include <orvek/mm_types.h>
#include <orvek/nospec.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/ptrace.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/rt.h>
#include <orvek/sched/signal.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <orvek/bitops.h>
#include <arch/ptrace.h>

extern "C" {

static const char *get_task_state(struct task_struct *tsk)
{
	return proc_task_state_name(
		proc_task_state_index(READ_ONCE(tsk->__state), (unsigned int)READ_ONCE(tsk->exit_state)));
}

void render_sigset_t(struct seq_file *m, const char *header, const void *set)
{
	char buf[17];
	const sigset_t *s = (const sigset_t *)set;

	render_sigset_buf(buf, s->sig, _NSIG_WORDS);
	seq_puts(m, header);
	seq_puts(m, buf);
	seq_putc(m, '\n');
}

static void collect_sigign_sigcatch(struct task_struct *p, sigset_t *sigign, sigset_t *sigcatch)
{
	struct k_sigaction *k = p->sighand->action;

	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa_handler == SIG_IGN)
			sigaddset(sigign, i);
		else if (k->sa_handler != SIG_DFL)
			sigaddset(sigcatch, i);
	}
}

static void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape)
{
	char tcomm[64];

	task_lock(p);
	strscpy(tcomm, p->comm, sizeof(tcomm));
	task_unlock(p);

	if (escape) {
		// Space-class, special, newline and backslash characters are
		// escaped so that one name stays one line.
		for (const char *c = tcomm; *c; c++) {
			unsigned char ch = (unsigned char)*c;

			if (ch == '\n')
				seq_puts(m, "\\n");
			else if (ch == '\\')
				seq_puts(m, "\\\\");
			else if (ch == '\t')
				seq_puts(m, "\\t");
			else if (ch == ' ' || ch < 0x20 || ch >= 0x7f)
				seq_printf(m, "\\%03o", ch);
			else
				seq_putc(m, (char)ch);
		}
	} else {
		seq_printf(m, "%.64s", tcomm);
	}
}

static void proc_task_state(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *p)
{
	struct user_namespace *user_ns = m->file->f_cred->user_ns;
	struct group_info *group_info;
	int g, umask = -1;
	struct task_struct *tracer;
	const struct cred *cred;
	pid_t ppid, tpid = 0, tgid, ngid;
	unsigned int max_fds = 0;

	rcu_read_lock();
	ppid = pid_alive(p) ? __task_pid_nr_ns(p->real_parent, PIDTYPE_TGID, ns) : 0;
	tracer = (p->ptrace & PT_PTRACED) ? p->parent : nullptr;
	if (tracer)
		tpid = __task_pid_nr_ns(tracer, PIDTYPE_PID, ns);
	tgid = __task_pid_nr_ns(p, PIDTYPE_TGID, ns);
	// NUMA balancing groups are not kept.
	ngid = 0;
	cred = get_cred(__task_cred(p));
	rcu_read_unlock();

	task_lock(p);
	if (p->fs)
		umask = p->fs->umask;
	if (p->files)
		max_fds = rcu_dereference_raw(p->files->fdt)->max_fds;
	task_unlock(p);

	if (umask >= 0)
		seq_printf(m, "Umask:\t%#04o\n", umask);
	seq_puts(m, "State:\t");
	seq_puts(m, get_task_state(p));

	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned long long)tgid);
	seq_put_decimal_ull(m, "\nNgid:\t", (unsigned long long)ngid);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned long long)ppid);
	seq_put_decimal_ull(m, "\nTracerPid:\t", (unsigned long long)tpid);
	seq_put_decimal_ull(m, "\nUid:\t", from_kuid_munged(user_ns, cred->uid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->euid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->suid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->fsuid));
	seq_put_decimal_ull(m, "\nGid:\t", from_kgid_munged(user_ns, cred->gid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->egid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->sgid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->fsgid));
	seq_put_decimal_ull(m, "\nFDSize:\t", max_fds);

	seq_puts(m, "\nGroups:\t");
	group_info = cred->group_info;
	for (g = 0; group_info && g < group_info->ngroups; g++)
		seq_put_decimal_ull(m, g ? " " : "", from_kgid_munged(user_ns, group_info->gid[g]));
	put_cred(cred);
	seq_putc(m, ' ');

	seq_puts(m, "\nNStgid:");
	for (g = (int)ns->level; g <= (int)pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_TGID, pid->numbers[g].ns));
	seq_puts(m, "\nNSpid:");
	for (g = (int)ns->level; g <= (int)pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_PID, pid->numbers[g].ns));
	seq_puts(m, "\nNSpgid:");
	for (g = (int)ns->level; g <= (int)pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_PGID, pid->numbers[g].ns));
	seq_puts(m, "\nNSsid:");
	for (g = (int)ns->level; g <= (int)pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_SID, pid->numbers[g].ns));
	seq_putc(m, '\n');
}

static void task_sig(struct seq_file *m, struct task_struct *p)
{
	unsigned long flags;
	sigset_t pending, shpending, blocked, ignored, caught;
	int num_threads = 0;
	unsigned int qsize = 0;
	unsigned long qlim = 0;

	sigemptyset(&pending);
	sigemptyset(&shpending);
	sigemptyset(&blocked);
	sigemptyset(&ignored);
	sigemptyset(&caught);

	if (__lock_task_sighand(p, &flags)) {
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = get_nr_threads(p);
		rcu_read_lock();
		qsize = (unsigned int)get_rlimit_value(task_ucounts(p), UCOUNT_RLIMIT_SIGPENDING);
		rcu_read_unlock();
		qlim = task_rlimit(p, RLIMIT_SIGPENDING);
		unlock_task_sighand(p, &flags);
	}

	seq_put_decimal_ull(m, "Threads:\t", (unsigned long long)num_threads);
	seq_put_decimal_ull(m, "\nSigQ:\t", qsize);
	seq_put_decimal_ull(m, "/", qlim);

	render_sigset_t(m, "\nSigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
}

static void render_cap_t(struct seq_file *m, const char *header, const kernel_cap_t *a)
{
	seq_puts(m, header);
	seq_printf(m, "%08x%08x\n", a->cap[1], a->cap[0]);
}

static void task_cap(struct seq_file *m, struct task_struct *p)
{
	const struct cred *cred;
	kernel_cap_t cap_inheritable, cap_permitted, cap_effective, cap_bset, cap_ambient;

	rcu_read_lock();
	cred = __task_cred(p);
	cap_inheritable = cred->cap_inheritable;
	cap_permitted = cred->cap_permitted;
	cap_effective = cred->cap_effective;
	cap_bset = cred->cap_bset;
	cap_ambient = cred->cap_ambient;
	rcu_read_unlock();

	render_cap_t(m, "CapInh:\t", &cap_inheritable);
	render_cap_t(m, "CapPrm:\t", &cap_permitted);
	render_cap_t(m, "CapEff:\t", &cap_effective);
	render_cap_t(m, "CapBnd:\t", &cap_bset);
	render_cap_t(m, "CapAmb:\t", &cap_ambient);
}

static void task_seccomp(struct seq_file *m, struct task_struct *p)
{
	seq_put_decimal_ull(m, "NoNewPrivs:\t", test_bit(PFA_NO_NEW_PRIVS, &p->atomic_flags) ? 1 : 0);
	// Seccomp keeps no per-task mode or filters yet: mode 0, none attached.
	seq_put_decimal_ull(m, "\nSeccomp:\t", 0);
	seq_put_decimal_ull(m, "\nSeccomp_filters:\t", 0);

	seq_puts(m, "\nSpeculation_Store_Bypass:\t");
	switch (arch_prctl_spec_ctrl_get(p, 0)) {
	case -EINVAL:
		seq_puts(m, "unknown");
		break;
	case 0:
		seq_puts(m, "not vulnerable");
		break;
	case 9:
		seq_puts(m, "thread force mitigated");
		break;
	case 5:
		seq_puts(m, "thread mitigated");
		break;
	case 3:
		seq_puts(m, "thread vulnerable");
		break;
	case 4:
		seq_puts(m, "globally mitigated");
		break;
	default:
		seq_puts(m, "vulnerable");
		break;
	}

	seq_puts(m, "\nSpeculationIndirectBranch:\t");
	switch (arch_prctl_spec_ctrl_get(p, 1)) {
	case -EINVAL:
		seq_puts(m, "unsupported");
		break;
	case 0:
		seq_puts(m, "not affected");
		break;
	case 9:
		seq_puts(m, "conditional force disabled");
		break;
	case 5:
		seq_puts(m, "conditional disabled");
		break;
	case 3:
		seq_puts(m, "conditional enabled");
		break;
	case 2:
		seq_puts(m, "always enabled");
		break;
	case 4:
		seq_puts(m, "always disabled");
		break;
	default:
		seq_puts(m, "unknown");
		break;
	}
	seq_putc(m, '\n');
}

static void task_context_switch_counts(struct seq_file *m, struct task_struct *p)
{
	seq_put_decimal_ull(m, "voluntary_ctxt_switches:\t", p->nvcsw);
	seq_put_decimal_ull(m, "\nnonvoluntary_ctxt_switches:\t", p->nivcsw);
	seq_putc(m, '\n');
}

static void task_cpus_allowed(struct seq_file *m, struct task_struct *task)
{
	seq_printf(m, "Cpus_allowed:\t%*pb\n", cpumask_pr_args(task->cpus_ptr));
	seq_printf(m, "Cpus_allowed_list:\t%*pbl\n", cpumask_pr_args(task->cpus_ptr));
}

static unsigned long counter_pages(struct mm_struct *mm, int member)
{
	long v = (long)get_mm_counter(mm, member);
	return v < 0 ? 0 : (unsigned long)v;
}

static void seq_put_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_put_decimal_ull_width(m, s, (unsigned long long)num << (PAGE_SHIFT - 10), 8);
}

void task_mem(struct seq_file *m, struct mm_struct *mm)
{
	unsigned long text, lib, swap, anon, file, shmem;
	unsigned long hiwater_vm, total_vm, hiwater_rss, total_rss;

	anon = counter_pages(mm, MM_ANONPAGES);
	file = counter_pages(mm, MM_FILEPAGES);
	shmem = counter_pages(mm, MM_SHMEMPAGES);

	hiwater_vm = total_vm = mm->total_vm;
	if (hiwater_vm < mm->hiwater_vm)
		hiwater_vm = mm->hiwater_vm;
	hiwater_rss = total_rss = anon + file + shmem;
	if (hiwater_rss < mm->hiwater_rss)
		hiwater_rss = mm->hiwater_rss;

	// Split the executable area into text and libraries.
	text = PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK);
	text = min_t(unsigned long, text, mm->exec_vm << PAGE_SHIFT);
	lib = (mm->exec_vm << PAGE_SHIFT) - text;

	swap = counter_pages(mm, MM_SWAPENTS);
	seq_put_kb(m, "VmPeak:\t", hiwater_vm);
	seq_put_kb(m, " kB\nVmSize:\t", total_vm);
	seq_put_kb(m, " kB\nVmLck:\t", mm->locked_vm);
	seq_put_kb(m, " kB\nVmPin:\t", (unsigned long)atomic64_read(&mm->pinned_vm));
	seq_put_kb(m, " kB\nVmHWM:\t", hiwater_rss);
	seq_put_kb(m, " kB\nVmRSS:\t", total_rss);
	seq_put_kb(m, " kB\nRssAnon:\t", anon);
	seq_put_kb(m, " kB\nRssFile:\t", file);
	seq_put_kb(m, " kB\nRssShmem:\t", shmem);
	seq_put_kb(m, " kB\nVmData:\t", mm->data_vm);
	seq_put_kb(m, " kB\nVmStk:\t", mm->stack_vm);
	seq_put_decimal_ull_width(m, " kB\nVmExe:\t", text >> 10, 8);
	seq_put_decimal_ull_width(m, " kB\nVmLib:\t", lib >> 10, 8);
	seq_put_decimal_ull_width(m, " kB\nVmPTE:\t", mm_pgtables_bytes(mm) >> 10, 8);
	seq_put_kb(m, " kB\nVmSwap:\t", swap);
	seq_puts(m, " kB\n");
	// Huge-page usage lines (hugetlbfs): not built.
}

unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident)
{
	*shared = counter_pages(mm, MM_FILEPAGES) + counter_pages(mm, MM_SHMEMPAGES);
	*text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
	*data = mm->data_vm + mm->stack_vm;
	*resident = *shared + counter_pages(mm, MM_ANONPAGES);
	return mm->total_vm;
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);

	seq_puts(m, "Name:\t");
	proc_task_name(m, task, true);
	seq_putc(m, '\n');

	proc_task_state(m, ns, pid, task);

	if (mm) {
		task_mem(m, mm);
		seq_put_decimal_ull(m, "CoreDumping:\t", !!task->signal->core_state);
		seq_putc(m, '\n');
		seq_printf(m, "THP_enabled:\t%d\n", (mm->flags & (1UL << 24)) ? 0 : 1);
		mmput(mm);
	}
	task_sig(m, task);
	task_cap(m, task);
	task_seccomp(m, task);
	task_cpus_allowed(m, task);
	// Memory-node lines of the cpuset block (control groups): not built.
	task_context_switch_counts(m, task);
	return 0;
}

static int do_task_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task,
			int whole)
{
	unsigned long vsize, eip, esp, wchan = 0;
	int priority, nice;
	int tty_pgrp = -1, tty_nr = 0;
	sigset_t sigign, sigcatch;
	char state;
	pid_t ppid = 0, pgid = -1, sid = -1;
	int num_threads = 0;
	int permitted;
	struct mm_struct *mm;
	unsigned long long start_time;
	unsigned long cmin_flt = 0, cmaj_flt = 0;
	unsigned long min_flt = 0, maj_flt = 0;
	u64 cutime, cstime, utime, stime;
	u64 cgtime, gtime;
	unsigned long rsslim = 0;
	unsigned long flags;
	int exit_code = task->exit_code;
	int ret;

	state = *get_task_state(task);
	vsize = eip = esp = 0;
	ret = down_read_killable(&task->signal->exec_update_lock);
	if (ret)
		return ret;
	permitted = ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_NOAUDIT | PTRACE_MODE_FSCREDS);
	mm = get_task_mm(task);
	if (mm) {
		vsize = mm->total_vm << PAGE_SHIFT;
		// Only while it exits or dumps core are the saved user
		// registers of another task stable enough to show.
		if (permitted && (task->flags & (PF_EXITING | 0x8 | 0x200))) {
			struct pt_regs *regs = task_pt_regs(task);
			eip = regs->ip;
			esp = regs->sp;
		}
	}

	sigemptyset(&sigign);
	sigemptyset(&sigcatch);
	cutime = cstime = 0;
	cgtime = gtime = 0;

	if (__lock_task_sighand(task, &flags)) {
		struct signal_struct *sig = task->signal;

		// Controlling terminals (TTY core): none is kept per group yet.
		num_threads = get_nr_threads(task);
		collect_sigign_sigcatch(task, &sigign, &sigcatch);

		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;

		if (whole) {
			struct task_struct *t;

			min_flt = sig->min_flt;
			maj_flt = sig->maj_flt;
			rcu_read_lock();
			for_each_thread(task, t) {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += t->gtime;
			}
			rcu_read_unlock();
			if (sig->flags & (0x4 | 0x1))
				exit_code = sig->group_exit_code;
		}

		sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
		pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
		rcu_read_lock();
		ppid = __task_pid_nr_ns(task->real_parent, PIDTYPE_TGID, ns);
		rcu_read_unlock();
		rsslim = READ_ONCE(sig->rlim[RLIMIT_RSS].rlim_cur);
		unlock_task_sighand(task, &flags);
	}

	if (permitted && (!whole || num_threads < 2) && READ_ONCE(task->__state) != 0)
		wchan = 1;
	if (!whole) {
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		task_cputime_adjusted(task, &utime, &stime);
		gtime = task->gtime;
	} else {
		thread_group_cputime_adjusted(task, &utime, &stime);
	}

	priority = task_prio(task);
	nice = task_nice(task);
	start_time = nsec_to_clock_t(task->start_boottime);

	seq_put_decimal_ull(m, "", (unsigned long long)pid_nr_ns(pid, ns));
	seq_puts(m, " (");
	proc_task_name(m, task, false);
	seq_puts(m, ") ");
	seq_putc(m, state);
	seq_put_decimal_ll(m, " ", ppid);
	seq_put_decimal_ll(m, " ", pgid);
	seq_put_decimal_ll(m, " ", sid);
	seq_put_decimal_ll(m, " ", tty_nr);
	seq_put_decimal_ll(m, " ", tty_pgrp);
	seq_put_decimal_ull(m, " ", task->flags);
	seq_put_decimal_ull(m, " ", min_flt);
	seq_put_decimal_ull(m, " ", cmin_flt);
	seq_put_decimal_ull(m, " ", maj_flt);
	seq_put_decimal_ull(m, " ", cmaj_flt);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(utime));
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(stime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cutime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cstime));
	seq_put_decimal_ll(m, " ", priority);
	seq_put_decimal_ll(m, " ", nice);
	seq_put_decimal_ll(m, " ", num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", start_time);
	seq_put_decimal_ull(m, " ", vsize);
	seq_put_decimal_ull(m, " ", mm ? get_mm_rss(mm) : 0);
	seq_put_decimal_ull(m, " ", rsslim);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->start_code : 1) : 0);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->end_code : 1) : 0);
	seq_put_decimal_ull(m, " ", (permitted && mm) ? mm->start_stack : 0);
	seq_put_decimal_ull(m, " ", esp);
	seq_put_decimal_ull(m, " ", eip);
	// The signal words are obsolete: only the first 31 signals fit.
	seq_put_decimal_ull(m, " ", task->pending.signal.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", task->blocked.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigign.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigcatch.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", wchan);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", task->exit_signal);
	seq_put_decimal_ll(m, " ", task_cpu(task));
	seq_put_decimal_ull(m, " ", task->rt_priority);
	seq_put_decimal_ull(m, " ", task->policy);
	// Block-I/O delay accounting is not kept.
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(gtime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cgtime));

	if (mm && permitted) {
		seq_put_decimal_ull(m, " ", mm->start_data);
		seq_put_decimal_ull(m, " ", mm->end_data);
		seq_put_decimal_ull(m, " ", mm->start_brk);
		seq_put_decimal_ull(m, " ", mm->arg_start);
		seq_put_decimal_ull(m, " ", mm->arg_end);
		seq_put_decimal_ull(m, " ", mm->env_start);
		seq_put_decimal_ull(m, " ", mm->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}

	if (permitted)
		seq_put_decimal_ll(m, " ", exit_code);
	else
		seq_puts(m, " 0");

	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	up_read(&task->signal->exec_update_lock);
	return 0;
}

int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 0);
}

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 1);
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);

	(void)ns, (void)pid;
	if (mm) {
		unsigned long size, resident = 0, shared = 0, text = 0, data = 0;

		size = task_statm(mm, &shared, &text, &data, &resident);
		mmput(mm);
		seq_put_decimal_ull(m, "", size);
		seq_put_decimal_ull(m, " ", resident);
		seq_put_decimal_ull(m, " ", shared);
		seq_put_decimal_ull(m, " ", text);
		seq_put_decimal_ull(m, " ", 0);
		seq_put_decimal_ull(m, " ", data);
		seq_put_decimal_ull(m, " ", 0);
		seq_putc(m, '\n');
	} else {
		seq_write(m, "0 0 0 0 0 0 0\n", 14);
	}
	return 0;
}

} // extern "C"
