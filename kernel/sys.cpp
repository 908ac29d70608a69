// Process system calls: ids of processes, groups and sessions, scheduling
// priority, resource limits, times and usage, system information, the
// system-name records and host names, the current CPU, and prctl.
//
// Locking: tasklist_lock (write, interrupts off) for process-group and
// session changes; (read) for priority walks over a group and for
// prlimit64 on another process. Limits are read and written under the
// thread-group leader's task lock. Group usage counters change under the
// group's siglock inside stats_lock's write section. uts_sem guards the
// system-name record. All entries run in process context.
//
// topology.h comes first: nodemask.h defines num_online_nodes as a macro
// that would rewrite topology.h's declaration of it.
#include <orvek/topology.h>
#include <orvek/capability.h>
#include <orvek/cn_proc.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmzone.h>
#include <orvek/nospec.h>
#include <orvek/nsproxy.h>
#include <orvek/perf_event.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/posix-timers.h>
#include <orvek/random.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/coredump.h>
#include <orvek/sched/rt.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/seccomp.h>
#include <orvek/security.h>
#include <orvek/string.h>
#include <orvek/swap.h>
#include <orvek/timekeeping.h>
#include <orvek/tty.h>
#include <orvek/uaccess.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>
#include <orvek/vmstat.h>
#include <arch/prctl.h>
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <uapi/orvek/prctl.h>

#include "sys_rules.h"

extern "C" {

static pid_t vnr(struct pid *pid)
{
	return pid_vnr(pid);
}

// Whether p has a number in the caller's PID namespace.
static bool visible_to_caller(struct task_struct *p)
{
	return __task_pid_nr_ns(p, PIDTYPE_PID, task_active_pid_ns(current)) != 0;
}

// ---- process, group and session ids ----

static long do_getppid(void)
{
	pid_t pid;

	rcu_read_lock();
	pid = vnr(task_tgid(rcu_dereference(current->real_parent)));
	rcu_read_unlock();
	return pid;
}

int ksys_setpgid(pid_t pid, pid_t pgid)
{
	struct task_struct *p;
	struct task_struct *group_leader = current->group_leader;
	struct pid *pgrp;
	int err;

	if (!pid)
		pid = vnr(task_pid(group_leader));
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	rcu_read_lock();
	write_lock_irq(&tasklist_lock);
	err = -ESRCH;
	p = find_task_by_vpid(pid);
	if (!p)
		goto out;
	err = -EINVAL;
	if (!thread_group_leader(p))
		goto out;
	if (same_thread_group(p->real_parent, group_leader)) {
		err = -EPERM;
		if (task_session(p) != task_session(group_leader))
			goto out;
		err = -EACCES;
		if (!(p->flags & PF_FORKNOEXEC))
			goto out;
	} else {
		err = -ESRCH;
		if (p != group_leader)
			goto out;
	}
	err = -EPERM;
	if (p->signal->leader)
		goto out;
	pgrp = task_pid(p);
	if (pgid != pid) {
		struct task_struct *g;

		pgrp = find_vpid(pgid);
		g = pid_task(pgrp, PIDTYPE_PGID);
		if (!g || task_session(g) != task_session(group_leader))
			goto out;
	}
	err = security_task_setpgid(p, pgid);
	if (err)
		goto out;
	if (task_pgrp(p) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	write_unlock_irq(&tasklist_lock);
	rcu_read_unlock();
	return err;
}

// The group (PIDTYPE_PGID) or session (PIDTYPE_SID) id of pid, 0 meaning
// the caller.
static long do_getpgid_common(pid_t pid, enum pid_type type)
{
	struct task_struct *p;
	struct pid *grp;
	long retval;

	rcu_read_lock();
	if (!pid) {
		grp = type == PIDTYPE_PGID ? task_pgrp(current) : task_session(current);
	} else {
		retval = -ESRCH;
		p = find_task_by_vpid(pid);
		if (!p)
			goto out;
		grp = type == PIDTYPE_PGID ? task_pgrp(p) : task_session(p);
		if (!grp)
			goto out;
		retval = type == PIDTYPE_PGID ? security_task_getpgid(p) : security_task_getsid(p);
		if (retval)
			goto out;
	}
	retval = vnr(grp);
out:
	rcu_read_unlock();
	return retval;
}

int ksys_setsid(void)
{
	struct task_struct *group_leader = current->group_leader;
	struct pid *sid = task_pid(group_leader);
	pid_t session = vnr(sid);
	int err = -EPERM;

	write_lock_irq(&tasklist_lock);
	// A group with this id would end up in two sessions.
	if (group_leader->signal->leader || pid_task(sid, PIDTYPE_PGID))
		goto out;
	group_leader->signal->leader = 1;
	if (task_session(group_leader) != sid)
		change_pid(group_leader, PIDTYPE_SID, sid);
	if (task_pgrp(group_leader) != sid)
		change_pid(group_leader, PIDTYPE_PGID, sid);
	proc_clear_tty(group_leader);
	err = session;
out:
	write_unlock_irq(&tasklist_lock);
	if (err > 0) {
		proc_sid_connector(group_leader);
		sched_autogroup_create_attach(group_leader);
	}
	return err;
}

// ---- priority ----

// Caller holds RCU. error is the result so far: -ESRCH until a target was
// changed, then 0 unless an earlier target failed.
int set_one_prio(struct task_struct *p, int niceval, int error)
{
	const struct cred *cred = current_cred(), *pcred = __task_cred(p);
	int no_nice;

	if (!uid_eq(pcred->uid, cred->euid) && !uid_eq(pcred->euid, cred->euid) &&
	    !ns_capable(pcred->user_ns, CAP_SYS_NICE))
		return -EPERM;
	if (niceval < task_nice(p) && !can_nice(p, niceval))
		return -EACCES;
	no_nice = security_task_setnice(p, niceval);
	if (no_nice)
		return no_nice;
	if (error == -ESRCH)
		error = 0;
	set_user_nice(p, niceval);
	return error;
}

} // extern "C"

// Calls fn on every target of (which, who) and folds its results; the
// walk of a group holds tasklist_lock for reading, the others RCU.
// Returns -ESRCH for an unknown user, else fn's fold.
template <typename Fn>
static long for_each_prio_target(int which, int who, long init, Fn fn)
{
	struct task_struct *g, *p;
	struct user_struct *user;
	const struct cred *cred = current_cred();
	struct pid *pgrp;
	kuid_t uid;
	long acc = init;

	rcu_read_lock();
	switch (which) {
	case PRIO_PROCESS:
		p = who ? find_task_by_vpid(who) : current;
		if (p)
			acc = fn(p, acc);
		break;
	case PRIO_PGRP:
		read_lock(&tasklist_lock);
		pgrp = who ? find_vpid(who) : task_pgrp(current);
		do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
			struct task_struct *t;
			for_each_thread(p, t)
				acc = fn(t, acc);
		} while_each_pid_task(pgrp, PIDTYPE_PGID, p);
		read_unlock(&tasklist_lock);
		break;
	case PRIO_USER:
		uid = make_kuid(cred->user_ns, who);
		user = cred->user;
		if (!who) {
			uid = cred->uid;
		} else if (!uid_eq(uid, cred->uid)) {
			user = find_user(uid);
			if (!user) {
				acc = -ESRCH;
				break;
			}
		}
		for_each_process_thread(g, p) {
			if (uid_eq(task_uid(p), uid) && visible_to_caller(p))
				acc = fn(p, acc);
		}
		if (!uid_eq(uid, cred->uid))
			free_uid(user);
		break;
	}
	rcu_read_unlock();
	return acc;
}

extern "C" {

long ksys_setpriority(int which, int who, int niceval)
{
	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	niceval = clamp_niceval(niceval);
	return for_each_prio_target(which, who, -ESRCH,
				    [niceval](struct task_struct *p, long err) { return (long)set_one_prio(p, niceval, (int)err); });
}

long ksys_getpriority(int which, int who)
{
	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	return for_each_prio_target(which, who, -ESRCH, [](struct task_struct *p, long best) {
		long niceval = nice_to_user_prio(task_nice(p));
		return niceval > best ? niceval : best;
	});
}

// ---- limits ----

unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit)
{
	return __atomic_load_n(&tsk->signal->rlim[limit].rlim_cur, __ATOMIC_RELAXED);
}

int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim)
{
	struct rlimit *rlim;
	int retval = 0;

	if (!rlimit_resource_valid(resource))
		return -EINVAL;
	resource = array_index_nospec(resource, RLIM_NLIMITS);
	if (new_rlim) {
		retval = rlimit_new_valid(resource, new_rlim, sysctl_nr_open);
		if (retval)
			return retval;
	}

	rlim = tsk->signal->rlim + resource;
	task_lock(tsk->group_leader);
	if (new_rlim) {
		// Raising the hard limit needs the system-resource capability.
		if (new_rlim->rlim_max > rlim->rlim_max && !capable(CAP_SYS_RESOURCE))
			retval = -EPERM;
		if (!retval)
			retval = security_task_setrlimit(tsk, resource, new_rlim);
	}
	if (!retval) {
		if (old_rlim)
			*old_rlim = *rlim;
		if (new_rlim) {
			__atomic_store_n(&rlim->rlim_cur, new_rlim->rlim_cur, __ATOMIC_RELAXED);
			__atomic_store_n(&rlim->rlim_max, new_rlim->rlim_max, __ATOMIC_RELAXED);
		}
	}
	task_unlock(tsk->group_leader);

	// The CPU-time limit is enforced by the group's process CPU timer.
	if (!retval && new_rlim && resource == RLIMIT_CPU && new_rlim->rlim_cur != RLIM_INFINITY)
		update_rlimit_cpu(tsk->group_leader, new_rlim->rlim_cur);
	return retval;
}

static long do_getrlimit(unsigned int resource, struct rlimit *r)
{
	return do_prlimit(current, resource, nullptr, r);
}

// Whether the caller may read and change the limits of task.
static bool check_prlimit_permission(struct task_struct *task, unsigned int flags)
{
	const struct cred *cred = current_cred(), *tcred;
	bool id_match;

	if (current == task)
		return true;
	tcred = __task_cred(task);
	id_match = uid_eq(cred->uid, tcred->euid) && uid_eq(cred->uid, tcred->suid) &&
		   uid_eq(cred->uid, tcred->uid) && gid_eq(cred->gid, tcred->egid) &&
		   gid_eq(cred->gid, tcred->sgid) && gid_eq(cred->gid, tcred->gid);
	if (!id_match && !ns_capable(tcred->user_ns, CAP_SYS_RESOURCE))
		return false;
	return security_task_prlimit(cred, tcred, flags) == 0;
}

#define LSM_PRLIMIT_READ 1
#define LSM_PRLIMIT_WRITE 2

// prlimit64's body on kernel copies of the records.
long kernel_prlimit(pid_t pid, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim)
{
	struct task_struct *tsk;
	unsigned int checkflags = 0;
	long ret;

	if (old_rlim)
		checkflags |= LSM_PRLIMIT_READ;
	if (new_rlim)
		checkflags |= LSM_PRLIMIT_WRITE;

	rcu_read_lock();
	tsk = pid ? find_task_by_vpid(pid) : current;
	if (!tsk) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (!check_prlimit_permission(tsk, checkflags)) {
		rcu_read_unlock();
		return -EPERM;
	}
	get_task_struct(tsk);
	rcu_read_unlock();

	if (same_thread_group(tsk, current)) {
		ret = do_prlimit(tsk, resource, new_rlim, old_rlim);
	} else {
		// Keeps the group leader and its signal record in place.
		read_lock(&tasklist_lock);
		ret = tsk->sighand ? do_prlimit(tsk, resource, new_rlim, old_rlim) : -ESRCH;
		read_unlock(&tasklist_lock);
	}
	put_task_struct(tsk);
	return ret;
}

static long sys_prlimit64(pid_t pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
			  struct rlimit64 __user *old_rlim)
{
	struct rlimit64 old64, new64 = {};
	struct rlimit old, nw;
	long ret;

	if (new_rlim) {
		if (copy_from_user(&new64, new_rlim, sizeof(new64)))
			return -EFAULT;
		rlim64_to_rlim(&new64, &nw);
	}
	ret = kernel_prlimit(pid, resource, new_rlim ? &nw : nullptr, old_rlim ? &old : nullptr);
	if (!ret && old_rlim) {
		rlim_to_rlim64(&old, &old64);
		if (copy_to_user(old_rlim, &old64, sizeof(old64)))
			ret = -EFAULT;
	}
	return ret;
}

static long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit value;
	long ret = do_getrlimit(resource, &value);

	if (!ret && copy_to_user(rlim, &value, sizeof(value)))
		ret = -EFAULT;
	return ret;
}

static long sys_setrlimit(unsigned int resource, const struct rlimit __user *rlim)
{
	struct rlimit new_rlim = {};

	if (copy_from_user(&new_rlim, rlim, sizeof(new_rlim)))
		return -EFAULT;
	return do_prlimit(current, resource, &new_rlim, nullptr);
}

static long compat_getrlimit(unsigned int resource, struct compat_rlimit __user *rlim, bool old_form)
{
	struct rlimit r;
	struct compat_rlimit r32;
	long ret = do_getrlimit(resource, &r);

	if (ret)
		return ret;
	r32.rlim_cur = old_form ? rlim_to_old_compat(r.rlim_cur) : rlim_to_compat(r.rlim_cur);
	r32.rlim_max = old_form ? rlim_to_old_compat(r.rlim_max) : rlim_to_compat(r.rlim_max);
	return copy_to_user(rlim, &r32, sizeof(r32)) ? -EFAULT : 0;
}

static long compat_setrlimit(unsigned int resource, const struct compat_rlimit __user *rlim)
{
	struct compat_rlimit r32 = {};
	struct rlimit r;

	if (copy_from_user(&r32, rlim, sizeof(r32)))
		return -EFAULT;
	r.rlim_cur = compat_to_rlim(r32.rlim_cur);
	r.rlim_max = compat_to_rlim(r32.rlim_max);
	return do_prlimit(current, resource, &r, nullptr);
}

// ---- usage and times ----

static void accumulate_thread_rusage(struct task_struct *t, struct rusage *r)
{
	r->ru_nvcsw += t->nvcsw;
	r->ru_nivcsw += t->nivcsw;
	r->ru_minflt += t->min_flt;
	r->ru_majflt += t->maj_flt;
	// Block I/O counts join once tasks account their I/O.
}

// Raises the group's maxrss to mm's largest resident set (pages); called
// by the exiting task.
void account_exit_maxrss(struct task_struct *tsk, struct mm_struct *mm)
{
	unsigned long hiwater = mm->hiwater_rss, rss = get_mm_rss(mm);
	unsigned long pages = hiwater > rss ? hiwater : rss;

	if (tsk->signal->maxrss < pages)
		tsk->signal->maxrss = pages;
}

// The largest resident set of p's address space in pages.
static unsigned long mm_maxrss_pages(struct task_struct *p)
{
	unsigned long pages = 0;

	task_lock(p);
	if (p->mm) {
		unsigned long hiwater = p->mm->hiwater_rss, rss = get_mm_rss(p->mm);
		pages = hiwater > rss ? hiwater : rss;
	}
	task_unlock(p);
	return pages;
}

void getrusage(struct task_struct *p, int who, struct rusage *r)
{
	struct signal_struct *sig = p->signal;
	struct task_struct *t;
	u64 tgutime, tgstime, utime = 0, stime = 0;
	unsigned long maxrss = 0, flags = 0;
	bool locked = false;
	unsigned int seq = 0;

	memset(r, 0, sizeof(*r));
	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(current, &utime, &stime);
		accumulate_thread_rusage(p, r);
		maxrss = sig->maxrss;
		goto out_thread;
	}

	// Lockless first; if a writer interfered, once more under siglock.
retry:
	memset(r, 0, sizeof(*r));
	utime = stime = 0;
	maxrss = 0;
	if (locked)
		spin_lock_irqsave(&p->sighand->siglock, flags);
	else
		seq = read_seqcount_begin(&sig->stats_lock);

	if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
		utime = sig->cutime;
		stime = sig->cstime;
		r->ru_nvcsw = sig->cnvcsw;
		r->ru_nivcsw = sig->cnivcsw;
		r->ru_minflt = sig->cmin_flt;
		r->ru_majflt = sig->cmaj_flt;
		r->ru_inblock = sig->cinblock;
		r->ru_oublock = sig->coublock;
		maxrss = sig->cmaxrss;
	}
	if (who == RUSAGE_SELF || who == RUSAGE_BOTH) {
		r->ru_nvcsw += sig->nvcsw;
		r->ru_nivcsw += sig->nivcsw;
		r->ru_minflt += sig->min_flt;
		r->ru_majflt += sig->maj_flt;
		r->ru_inblock += sig->inblock;
		r->ru_oublock += sig->oublock;
		if (maxrss < sig->maxrss)
			maxrss = sig->maxrss;
		rcu_read_lock();
		for_each_thread(p, t)
			accumulate_thread_rusage(t, r);
		rcu_read_unlock();
	}

	if (locked) {
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	} else if (read_seqcount_retry(&sig->stats_lock, seq)) {
		locked = true;
		goto retry;
	}

	if (who == RUSAGE_CHILDREN)
		goto out_children;
	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	utime += tgutime;
	stime += tgstime;

out_thread: {
	unsigned long mm_pages = mm_maxrss_pages(p);
	if (maxrss < mm_pages)
		maxrss = mm_pages;
}
out_children:
	r->ru_maxrss = (long)(maxrss * (SYS_PAGE_SIZE / 1024));
	r->ru_utime = ns_to_old_timeval(utime);
	r->ru_stime = ns_to_old_timeval(stime);
}

int put_compat_rusage(const struct rusage *r, struct compat_rusage __user *ru)
{
	struct compat_rusage r32;

	memset(&r32, 0, sizeof(r32));
	r32.ru_utime.tv_sec = (s32)r->ru_utime.tv_sec;
	r32.ru_utime.tv_usec = (s32)r->ru_utime.tv_usec;
	r32.ru_stime.tv_sec = (s32)r->ru_stime.tv_sec;
	r32.ru_stime.tv_usec = (s32)r->ru_stime.tv_usec;
	r32.ru_maxrss = (s32)r->ru_maxrss;
	r32.ru_ixrss = (s32)r->ru_ixrss;
	r32.ru_idrss = (s32)r->ru_idrss;
	r32.ru_isrss = (s32)r->ru_isrss;
	r32.ru_minflt = (s32)r->ru_minflt;
	r32.ru_majflt = (s32)r->ru_majflt;
	r32.ru_nswap = (s32)r->ru_nswap;
	r32.ru_inblock = (s32)r->ru_inblock;
	r32.ru_oublock = (s32)r->ru_oublock;
	r32.ru_msgsnd = (s32)r->ru_msgsnd;
	r32.ru_msgrcv = (s32)r->ru_msgrcv;
	r32.ru_nsignals = (s32)r->ru_nsignals;
	r32.ru_nvcsw = (s32)r->ru_nvcsw;
	r32.ru_nivcsw = (s32)r->ru_nivcsw;
	return copy_to_user(ru, &r32, sizeof(r32)) ? -EFAULT : 0;
}

static bool rusage_who_valid(int who)
{
	return who == RUSAGE_SELF || who == RUSAGE_CHILDREN || who == RUSAGE_THREAD;
}

// Folds the dying thread tsk into its group's dead-thread totals. Caller
// holds tsk's siglock inside stats_lock's write section.
void account_dead_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;

	sig->utime += tsk->utime;
	sig->stime += tsk->stime;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	sig->nvcsw += tsk->nvcsw;
	sig->nivcsw += tsk->nivcsw;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
}

// Folds the reaped zombie p's usage, with that of its own reaped
// children, into the caller's group, for getrusage(RUSAGE_CHILDREN) and
// times().
void account_reaped_child(struct task_struct *p)
{
	struct signal_struct *psig = current->signal, *sig = p->signal;
	struct rusage self;
	u64 tgutime, tgstime;
	unsigned long flags;
	unsigned long maxrss;

	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	getrusage(p, RUSAGE_SELF, &self);
	maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;

	spin_lock_irqsave(&current->sighand->siglock, flags);
	write_seqcount_begin(&psig->stats_lock);
	psig->cutime += tgutime + sig->cutime;
	psig->cstime += tgstime + sig->cstime;
	psig->cmin_flt += (unsigned long)self.ru_minflt + sig->cmin_flt;
	psig->cmaj_flt += (unsigned long)self.ru_majflt + sig->cmaj_flt;
	psig->cnvcsw += (unsigned long)self.ru_nvcsw + sig->cnvcsw;
	psig->cnivcsw += (unsigned long)self.ru_nivcsw + sig->cnivcsw;
	psig->cinblock += (unsigned long)self.ru_inblock + sig->cinblock;
	psig->coublock += (unsigned long)self.ru_oublock + sig->coublock;
	if (psig->cmaxrss < maxrss)
		psig->cmaxrss = maxrss;
	write_seqcount_end(&psig->stats_lock);
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
}

static void do_sys_times(struct tms *tms)
{
	u64 tgutime, tgstime, cutime, cstime;
	unsigned long flags;

	thread_group_cputime_adjusted(current, &tgutime, &tgstime);
	spin_lock_irqsave(&current->sighand->siglock, flags);
	cutime = current->signal->cutime;
	cstime = current->signal->cstime;
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
	tms->tms_utime = ns_to_clock_t(tgutime);
	tms->tms_stime = ns_to_clock_t(tgstime);
	tms->tms_cutime = ns_to_clock_t(cutime);
	tms->tms_cstime = ns_to_clock_t(cstime);
}

static long sys_times(struct tms __user *tbuf)
{
	if (tbuf) {
		struct tms tmp;

		do_sys_times(&tmp);
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	return jiffies_to_clock_t(jiffies);
}

static long compat_times(struct compat_tms __user *tbuf)
{
	if (tbuf) {
		struct tms tms;
		struct compat_tms tmp;

		do_sys_times(&tms);
		tmp.tms_utime = (s32)tms.tms_utime;
		tmp.tms_stime = (s32)tms.tms_stime;
		tmp.tms_cutime = (s32)tms.tms_cutime;
		tmp.tms_cstime = (s32)tms.tms_cstime;
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	return (s32)jiffies_to_clock_t(jiffies);
}

// ---- system information ----

void do_sysinfo(struct sysinfo *info)
{
	memset(info, 0, sizeof(*info));
	// Time namespaces would add their boot offset here; only the initial
	// one exists.
	info->uptime = uptime_seconds((u64)ktime_get_boottime());
	for (int i = 0; i < 3; i++)
		info->loads[i] = load_to_si(avenrun[i]);
	info->procs = (unsigned short)nr_threads;

	info->totalram = totalram_pages();
	info->freeram = global_zone_page_state(NR_FREE_PAGES);
	info->sharedram = global_node_page_state(NR_SHMEM);
	// Buffer pages of block devices join when the block layer exists.
	info->bufferram = 0;
	si_swapinfo(info);
	info->mem_unit = SYS_PAGE_SIZE;
	sysinfo_scale_to_bytes(info);
}

static long compat_sysinfo_call(struct compat_sysinfo __user *out)
{
	struct sysinfo s;
	struct compat_sysinfo out32;

	do_sysinfo(&s);
	// do_sysinfo reports bytes when they fit; go back to pages first so
	// the 32-bit fields can hold the totals.
	sysinfo_scale_to_compat(&s);
	memset(&out32, 0, sizeof(out32));
	out32.uptime = (s32)s.uptime;
	for (int i = 0; i < 3; i++)
		out32.loads[i] = (u32)s.loads[i];
	out32.totalram = (u32)s.totalram;
	out32.freeram = (u32)s.freeram;
	out32.sharedram = (u32)s.sharedram;
	out32.bufferram = (u32)s.bufferram;
	out32.totalswap = (u32)s.totalswap;
	out32.freeswap = (u32)s.freeswap;
	out32.procs = s.procs;
	out32.totalhigh = (u32)s.totalhigh;
	out32.freehigh = (u32)s.freehigh;
	out32.mem_unit = s.mem_unit;
	return copy_to_user(out, &out32, sizeof(out32)) ? -EFAULT : 0;
}

// ---- system names ----

// The caller's record with the personality overrides applied.
void uname_fill(struct new_utsname *name)
{
	down_read(&uts_sem);
	memcpy(name, utsname(), sizeof(*name));
	up_read(&uts_sem);
	if (current->personality & UNAME26)
		uname26_release(init_uts_ns.name.release, release_minor(init_uts_ns.name.release), name->release,
				sizeof(name->release));
	uname_machine_override(name->machine, current->personality);
}

static long sys_newuname(struct new_utsname __user *buf)
{
	struct new_utsname tmp;

	uname_fill(&tmp);
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

static long sys_uname(struct old_utsname __user *buf)
{
	struct new_utsname tmp;

	if (!buf)
		return -EFAULT;
	uname_fill(&tmp);
	return copy_to_user(buf, &tmp, sizeof(struct old_utsname)) ? -EFAULT : 0;
}

static long sys_olduname(struct oldold_utsname __user *buf)
{
	struct new_utsname tmp;
	struct oldold_utsname old;

	if (!buf)
		return -EFAULT;
	uname_fill(&tmp);
	memset(&old, 0, sizeof(old));
	memcpy(old.sysname, tmp.sysname, __OLD_UTS_LEN);
	memcpy(old.nodename, tmp.nodename, __OLD_UTS_LEN);
	memcpy(old.release, tmp.release, __OLD_UTS_LEN);
	memcpy(old.version, tmp.version, __OLD_UTS_LEN);
	memcpy(old.machine, tmp.machine, __OLD_UTS_LEN);
	return copy_to_user(buf, &old, sizeof(old)) ? -EFAULT : 0;
}

// Sets the host (UTS_PROC_HOSTNAME) or domain (UTS_PROC_DOMAINNAME)
// name from a kernel buffer of len bytes.
int uts_set_name(int which, const char *name, size_t len)
{
	struct new_utsname *u;
	char *field;

	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!uts_name_len_valid((long)len))
		return -EINVAL;
	add_device_randomness(name, len);
	down_write(&uts_sem);
	u = utsname();
	field = which == UTS_PROC_HOSTNAME ? u->nodename : u->domainname;
	memcpy(field, name, len);
	memset(field + len, 0, __NEW_UTS_LEN + 1 - len);
	up_write(&uts_sem);
	uts_proc_notify((enum uts_proc)which);
	return 0;
}

static long sys_setname(int which, const char __user *name, long len)
{
	char tmp[__NEW_UTS_LEN];

	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!uts_name_len_valid(len))
		return -EINVAL;
	if (copy_from_user(tmp, name, (unsigned long)len))
		return -EFAULT;
	return uts_set_name(which, tmp, (size_t)len);
}

// ---- current CPU ----

static long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep)
{
	int err = 0;
	int cpu = (int)raw_smp_processor_id();

	if (cpup)
		err |= put_user((unsigned)cpu, cpup);
	if (nodep)
		err |= put_user((unsigned)cpu_to_node(cpu), nodep);
	return err ? -EFAULT : 0;
}

// ---- child subreaper ----

int propagate_has_child_subreaper(struct task_struct *p, void *data)
{
	(void)data;
	// A namespace's init reaps its own orphans, and a marked group
	// already marked everything below it.
	struct pid *pid = task_pid(p);

	if (p->signal->has_child_subreaper || pid->numbers[pid->level].nr == 1)
		return 0;
	p->signal->has_child_subreaper = 1;
	return 1;
}

void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *, void *), void *data)
{
	struct task_struct *leader, *parent, *child;
	int res;

	read_lock(&tasklist_lock);
	leader = top = top->group_leader;
down:
	for_each_thread(leader, parent) {
		list_for_each_entry(child, &parent->children, sibling) {
			res = visitor(child, data);
			if (res) {
				if (res < 0)
					goto out;
				leader = child;
				goto down;
			}
up:;
		}
	}
	if (leader != top) {
		child = leader;
		parent = child->real_parent;
		leader = parent->group_leader;
		goto up;
	}
out:
	read_unlock(&tasklist_lock);
}

// ---- address-space description (PR_SET_MM) ----

#define AUXV_WORDS 48  // mm->saved_auxv

// The end of the caller's address space. Every address space is a 64-bit
// one until 32-bit programs can be loaded.
static unsigned long task_addr_limit(void)
{
	return TASK_SIZE_MAX;
}

int validate_prctl_map_addr(struct prctl_mm_map *prctl_map)
{
	return prctl_mm_map_valid(prctl_map, mmap_min_addr, task_addr_limit(), rlimit(RLIMIT_DATA));
}

// Copies len bytes of an auxiliary vector into auxv (zeroed, 48 words),
// whose last entry stays the terminating null pair.
static int copy_auxv_from_user(unsigned long *auxv, const void __user *addr, unsigned long len)
{
	memset(auxv, 0, AUXV_WORDS * sizeof(unsigned long));
	if (copy_from_user(auxv, addr, len))
		return -EFAULT;
	auxv[AUXV_WORDS - 2] = 0;
	auxv[AUXV_WORDS - 1] = 0;
	return 0;
}

int prctl_set_mm_exe_file(struct mm_struct *mm, unsigned int fd)
{
	struct file *exe_file = fget(fd);
	int err;

	if (!exe_file)
		return -EBADF;
	// Directories and other special files are refused by the permission
	// test of the file layer.
	err = -EACCES;
	if (path_noexec(&exe_file->f_path))
		goto out;
	err = file_permission(exe_file, MAY_EXEC);
	if (err)
		goto out;
	err = replace_mm_exe_file(mm, exe_file);
out:
	fput(exe_file);
	return err;
}

int prctl_set_auxv(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	unsigned long user_auxv[AUXV_WORDS];
	int err;

	if (len > sizeof(user_auxv))
		return -EINVAL;
	err = copy_auxv_from_user(user_auxv, (const void __user *)addr, len);
	if (err)
		return err;
	task_lock(current);
	memcpy(mm->saved_auxv, user_auxv, sizeof(user_auxv));
	task_unlock(current);
	return 0;
}

static void read_mm_map(const struct mm_struct *mm, struct prctl_mm_map *map)
{
	map->start_code = mm->start_code;
	map->end_code = mm->end_code;
	map->start_data = mm->start_data;
	map->end_data = mm->end_data;
	map->start_brk = mm->start_brk;
	map->brk = mm->brk;
	map->start_stack = mm->start_stack;
	map->arg_start = mm->arg_start;
	map->arg_end = mm->arg_end;
	map->env_start = mm->env_start;
	map->env_end = mm->env_end;
}

// Caller holds the mmap lock and arg_lock.
static void write_mm_map(struct mm_struct *mm, const struct prctl_mm_map *map)
{
	mm->start_code = map->start_code;
	mm->end_code = map->end_code;
	mm->start_data = map->start_data;
	mm->end_data = map->end_data;
	mm->start_brk = map->start_brk;
	mm->brk = map->brk;
	mm->start_stack = map->start_stack;
	mm->arg_start = map->arg_start;
	mm->arg_end = map->arg_end;
	mm->env_start = map->env_start;
	mm->env_end = map->env_end;
}

int prctl_set_mm_map(int opt, const void __user *addr, unsigned long data_size)
{
	struct prctl_mm_map prctl_map = {};
	unsigned long user_auxv[AUXV_WORDS];
	struct mm_struct *mm = current->mm;
	int error;

	if (opt == PR_SET_MM_MAP_SIZE)
		return put_user((unsigned int)sizeof(prctl_map), (unsigned int __user *)addr);
	if (data_size != sizeof(prctl_map))
		return -EINVAL;
	if (copy_from_user(&prctl_map, addr, sizeof(prctl_map)))
		return -EFAULT;
	error = validate_prctl_map_addr(&prctl_map);
	if (error)
		return error;

	if (prctl_map.auxv_size) {
		if (!prctl_map.auxv || prctl_map.auxv_size > sizeof(mm->saved_auxv))
			return -EINVAL;
		error = copy_auxv_from_user(user_auxv, (const void __user *)prctl_map.auxv, prctl_map.auxv_size);
		if (error)
			return error;
	}
	if (prctl_map.exe_fd != (u32)-1) {
		if (!ns_capable(current_user_ns(), CAP_CHECKPOINT_RESTORE) && !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
			return -EPERM;
		error = prctl_set_mm_exe_file(mm, prctl_map.exe_fd);
		if (error)
			return error;
	}

	// The read side of the mmap lock with arg_lock keeps out heap changes
	// and readers of the argument area; the areas are not checked.
	mmap_read_lock(mm);
	spin_lock(&mm->arg_lock);
	write_mm_map(mm, &prctl_map);
	spin_unlock(&mm->arg_lock);
	if (prctl_map.auxv_size)
		memcpy(mm->saved_auxv, user_auxv, sizeof(user_auxv));
	mmap_read_unlock(mm);
	return 0;
}

int prctl_set_mm(int opt, unsigned long addr, unsigned long arg4, unsigned long arg5)
{
	struct mm_struct *mm = current->mm;
	struct prctl_mm_map prctl_map = {};
	struct vm_area_struct *vma;
	int error;

	if (arg5 || (arg4 && opt != PR_SET_MM_AUXV && opt != PR_SET_MM_MAP && opt != PR_SET_MM_MAP_SIZE))
		return -EINVAL;
	// A task without an address space has nothing to describe.
	if (!mm)
		return -EINVAL;
	if (opt == PR_SET_MM_MAP || opt == PR_SET_MM_MAP_SIZE)
		return prctl_set_mm_map(opt, (const void __user *)addr, arg4);
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	if (opt == PR_SET_MM_EXE_FILE)
		return prctl_set_mm_exe_file(mm, (unsigned int)addr);
	if (opt == PR_SET_MM_AUXV)
		return prctl_set_auxv(mm, addr, arg4);
	if (addr >= task_addr_limit() || addr < mmap_min_addr)
		return -EINVAL;

	// Every exit below releases both locks.
	error = -EINVAL;
	mmap_read_lock(mm);
	vma = find_vma(mm, addr);
	spin_lock(&mm->arg_lock);
	read_mm_map(mm, &prctl_map);
	switch (opt) {
	case PR_SET_MM_START_CODE: prctl_map.start_code = addr; break;
	case PR_SET_MM_END_CODE: prctl_map.end_code = addr; break;
	case PR_SET_MM_START_DATA: prctl_map.start_data = addr; break;
	case PR_SET_MM_END_DATA: prctl_map.end_data = addr; break;
	case PR_SET_MM_START_STACK: prctl_map.start_stack = addr; break;
	case PR_SET_MM_START_BRK: prctl_map.start_brk = addr; break;
	case PR_SET_MM_BRK: prctl_map.brk = addr; break;
	case PR_SET_MM_ARG_START: prctl_map.arg_start = addr; break;
	case PR_SET_MM_ARG_END: prctl_map.arg_end = addr; break;
	case PR_SET_MM_ENV_START: prctl_map.env_start = addr; break;
	case PR_SET_MM_ENV_END: prctl_map.env_end = addr; break;
	default: goto out;
	}
	error = validate_prctl_map_addr(&prctl_map);
	if (error)
		goto out;
	switch (opt) {
	// The stack and the argument and environment strings must lie in
	// (or below) a mapped area.
	case PR_SET_MM_START_STACK:
	case PR_SET_MM_ARG_START:
	case PR_SET_MM_ARG_END:
	case PR_SET_MM_ENV_START:
	case PR_SET_MM_ENV_END:
		if (!vma) {
			error = -EFAULT;
			goto out;
		}
	}
	write_mm_map(mm, &prctl_map);
	error = 0;
out:
	spin_unlock(&mm->arg_lock);
	mmap_read_unlock(mm);
	return error;
}

// ---- prctl ----

static int prctl_set_name(unsigned long arg2)
{
	char comm[TASK_COMM_LEN];

	memset(comm, 0, sizeof(comm));
	if (strncpy_from_user(comm, (const char __user *)arg2, TASK_COMM_LEN - 1) < 0)
		return -EFAULT;
	set_task_comm(current, comm);
	proc_comm_connector(current);
	return 0;
}

static int prctl_get_name(unsigned long arg2)
{
	char comm[TASK_COMM_LEN];

	task_lock(current);
	memcpy(comm, current->comm, sizeof(comm));
	task_unlock(current);
	comm[TASK_COMM_LEN - 1] = '\0';
	return copy_to_user((char __user *)arg2, comm, sizeof(comm)) ? -EFAULT : 0;
}

static int prctl_mce_kill(unsigned long arg2, unsigned long arg3)
{
	struct mce_kill_flags f = {!!(current->flags & PF_MCE_PROCESS), !!(current->flags & PF_MCE_EARLY)};
	int err = mce_kill_update(&f, arg2, arg3);

	// The flags change even when the policy is refused (the per-process
	// bit is set first).
	current->flags = (current->flags & ~(PF_MCE_PROCESS | PF_MCE_EARLY)) | (f.process ? PF_MCE_PROCESS : 0) |
			 (f.early ? PF_MCE_EARLY : 0);
	return err;
}

static int prctl_mce_kill_get(void)
{
	struct mce_kill_flags f = {!!(current->flags & PF_MCE_PROCESS), !!(current->flags & PF_MCE_EARLY)};
	return mce_kill_get(&f);
}

static void set_child_subreaper(bool on)
{
	struct signal_struct *sig = current->signal;

	sig->is_child_subreaper = on;
	if (!on)
		return;
	// Processes forked from now on inherit the mark at fork; those that
	// exist already are marked here.
	walk_process_tree(current, propagate_has_child_subreaper, nullptr);
}

long prctl_dispatch(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	struct task_struct *me = current;
	long error;

	error = security_task_prctl(option, arg2, arg3, arg4, arg5);
	if (error != -ENOSYS)
		return error;

	error = 0;
	switch (option) {
	case PR_SET_PDEATHSIG:
		if (arg2 > _NSIG)
			return -EINVAL;
		me->pdeath_signal = (int)arg2;
		break;
	case PR_GET_PDEATHSIG:
		error = put_user(me->pdeath_signal, (int __user *)arg2);
		break;
	case PR_GET_DUMPABLE:
		error = get_dumpable(me->mm);
		break;
	case PR_SET_DUMPABLE:
		if (arg2 != SUID_DUMP_DISABLE && arg2 != SUID_DUMP_USER)
			return -EINVAL;
		set_dumpable(me->mm, (int)arg2);
		break;
	case PR_GET_TIMING:
		error = PR_TIMING_STATISTICAL;
		break;
	case PR_SET_TIMING:
		if (arg2 != PR_TIMING_STATISTICAL)
			error = -EINVAL;
		break;
	case PR_SET_NAME:
		error = prctl_set_name(arg2);
		break;
	case PR_GET_NAME:
		error = prctl_get_name(arg2);
		break;
	case PR_GET_SECCOMP:
		error = prctl_get_seccomp();
		break;
	case PR_SET_SECCOMP:
		error = prctl_set_seccomp(arg2, (void __user *)arg3);
		break;
	case PR_GET_TSC:
		error = get_tsc_mode(arg2);
		break;
	case PR_SET_TSC:
		error = set_tsc_mode((unsigned int)arg2);
		break;
	case PR_TASK_PERF_EVENTS_DISABLE:
		error = perf_event_task_disable();
		break;
	case PR_TASK_PERF_EVENTS_ENABLE:
		error = perf_event_task_enable();
		break;
	case PR_SET_TIMERSLACK:
		// Real-time and deadline tasks run without slack.
		if (rt_policy((int)me->policy) || dl_policy((int)me->policy))
			break;
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		break;
	case PR_GET_TIMERSLACK:
		error = (long)me->timer_slack_ns;
		break;
	case PR_MCE_KILL:
		if (arg4 | arg5)
			return -EINVAL;
		error = prctl_mce_kill(arg2, arg3);
		break;
	case PR_MCE_KILL_GET:
		if (arg2 | arg3 | arg4 | arg5)
			return -EINVAL;
		error = prctl_mce_kill_get();
		break;
	case PR_SET_MM:
		error = prctl_set_mm((int)arg2, arg3, arg4, arg5);
		break;
	case PR_SET_THP_DISABLE:
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (!me->mm)
			return -EINVAL;
		if (mmap_write_lock_killable(me->mm))
			return -EINTR;
		if (arg2)
			set_bit(MMF_DISABLE_THP, &me->mm->flags);
		else
			clear_bit(MMF_DISABLE_THP, &me->mm->flags);
		mmap_write_unlock(me->mm);
		break;
	case PR_GET_THP_DISABLE:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		if (!me->mm)
			return -EINVAL;
		error = test_bit(MMF_DISABLE_THP, &me->mm->flags);
		break;
	case PR_SET_CHILD_SUBREAPER:
		set_child_subreaper(arg2 != 0);
		break;
	case PR_GET_CHILD_SUBREAPER:
		error = put_user((int)me->signal->is_child_subreaper, (int __user *)arg2);
		break;
	case PR_SET_NO_NEW_PRIVS:
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		set_bit(PFA_NO_NEW_PRIVS, &me->atomic_flags);
		break;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return test_bit(PFA_NO_NEW_PRIVS, &me->atomic_flags) ? 1 : 0;
	case PR_GET_TID_ADDRESS:
		error = put_user((unsigned long)me->clear_child_tid, (unsigned long __user *)arg2);
		break;
	case PR_GET_SPECULATION_CTRL:
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		error = arch_prctl_spec_ctrl_get(me, arg2);
		break;
	case PR_SET_SPECULATION_CTRL:
		if (arg4 || arg5)
			return -EINVAL;
		error = arch_prctl_spec_ctrl_set(me, arg2, arg3);
		break;
	case PR_SET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (arg2 == 1)
			me->flags |= PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE;
		else if (arg2 == 0)
			me->flags &= ~(PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE);
		else
			return -EINVAL;
		break;
	case PR_GET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		error = (me->flags & (PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE)) == (PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE);
		break;
	case PR_SET_SYSCALL_USER_DISPATCH:
		error = set_syscall_user_dispatch(arg2, arg3, arg4, (char __user *)arg5);
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}

// ---- system-call entries ----

#define A64(n) (n == 0 ? regs->di : n == 1 ? regs->si : n == 2 ? regs->dx : n == 3 ? regs->r10 : regs->r8)
#define A32(n)                                                                                            \
	((n == 0 ? regs->bx : n == 1 ? regs->cx : n == 2 ? regs->dx : n == 3 ? regs->si : regs->di) & \
	 0xffffffffUL)
#define UPTR32(n) ((void __user *)A32(n))

// Entries whose arguments are plain numbers or pointers in both ABIs.
#define SYS_ENTRIES(abi, ARG)                                                                                 \
	long abi##getpid(const struct pt_regs *regs)                                                          \
	{                                                                                                     \
		(void)regs;                                                                                   \
		return vnr(task_tgid(current));                                                               \
	}                                                                                                     \
	long abi##gettid(const struct pt_regs *regs)                                                          \
	{                                                                                                     \
		(void)regs;                                                                                   \
		return vnr(task_pid(current));                                                                \
	}                                                                                                     \
	long abi##getppid(const struct pt_regs *regs)                                                         \
	{                                                                                                     \
		(void)regs;                                                                                   \
		return do_getppid();                                                                          \
	}                                                                                                     \
	long abi##getpgrp(const struct pt_regs *regs)                                                         \
	{                                                                                                     \
		(void)regs;                                                                                   \
		return do_getpgid_common(0, PIDTYPE_PGID);                                                    \
	}                                                                                                     \
	long abi##setsid(const struct pt_regs *regs)                                                          \
	{                                                                                                     \
		(void)regs;                                                                                   \
		return ksys_setsid();                                                                         \
	}                                                                                                     \
	long abi##setpgid(const struct pt_regs *regs) { return ksys_setpgid((pid_t)ARG(0), (pid_t)ARG(1)); } \
	long abi##getpgid(const struct pt_regs *regs) { return do_getpgid_common((pid_t)ARG(0), PIDTYPE_PGID); } \
	long abi##getsid(const struct pt_regs *regs) { return do_getpgid_common((pid_t)ARG(0), PIDTYPE_SID); }  \
	long abi##getpriority(const struct pt_regs *regs) { return ksys_getpriority((int)ARG(0), (int)ARG(1)); } \
	long abi##setpriority(const struct pt_regs *regs)                                                     \
	{                                                                                                     \
		return ksys_setpriority((int)ARG(0), (int)ARG(1), (int)ARG(2));                               \
	}                                                                                                     \
	long abi##getcpu(const struct pt_regs *regs)                                                          \
	{                                                                                                     \
		return sys_getcpu((unsigned __user *)ARG(0), (unsigned __user *)ARG(1));                      \
	}                                                                                                     \
	long abi##prlimit64(const struct pt_regs *regs)                                                       \
	{                                                                                                     \
		return sys_prlimit64((pid_t)ARG(0), (unsigned int)ARG(1), (const struct rlimit64 __user *)ARG(2), \
				     (struct rlimit64 __user *)ARG(3));                                       \
	}                                                                                                     \
	long abi##sethostname(const struct pt_regs *regs)                                                     \
	{                                                                                                     \
		return sys_setname(UTS_PROC_HOSTNAME, (const char __user *)ARG(0), (int)ARG(1));              \
	}                                                                                                     \
	long abi##setdomainname(const struct pt_regs *regs)                                                   \
	{                                                                                                     \
		return sys_setname(UTS_PROC_DOMAINNAME, (const char __user *)ARG(0), (int)ARG(1));            \
	}                                                                                                     \
	long abi##newuname(const struct pt_regs *regs) { return sys_newuname((struct new_utsname __user *)ARG(0)); } \
	long abi##prctl(const struct pt_regs *regs)                                                           \
	{                                                                                                     \
		return prctl_dispatch((int)ARG(0), ARG(1), ARG(2), ARG(3), ARG(4));                           \
	}

SYS_ENTRIES(__x64_sys_, A64)
SYS_ENTRIES(__ia32_sys_, A32)

long __x64_sys_getrlimit(const struct pt_regs *regs)
{
	return sys_getrlimit((unsigned int)regs->di, (struct rlimit __user *)regs->si);
}

long __x64_sys_setrlimit(const struct pt_regs *regs)
{
	return sys_setrlimit((unsigned int)regs->di, (const struct rlimit __user *)regs->si);
}

long __x64_sys_times(const struct pt_regs *regs)
{
	return sys_times((struct tms __user *)regs->di);
}

long __x64_sys_getrusage(const struct pt_regs *regs)
{
	int who = (int)regs->di;
	struct rusage r;

	if (!rusage_who_valid(who))
		return -EINVAL;
	getrusage(current, who, &r);
	return copy_to_user((struct rusage __user *)regs->si, &r, sizeof(r)) ? -EFAULT : 0;
}

long __x64_sys_sysinfo(const struct pt_regs *regs)
{
	struct sysinfo val;

	do_sysinfo(&val);
	return copy_to_user((struct sysinfo __user *)regs->di, &val, sizeof(val)) ? -EFAULT : 0;
}

long __ia32_sys_uname(const struct pt_regs *regs)
{
	return sys_uname((struct old_utsname __user *)UPTR32(0));
}

long __ia32_sys_olduname(const struct pt_regs *regs)
{
	return sys_olduname((struct oldold_utsname __user *)UPTR32(0));
}

long __ia32_compat_sys_getrlimit(const struct pt_regs *regs)
{
	return compat_getrlimit((unsigned int)A32(0), (struct compat_rlimit __user *)UPTR32(1), false);
}

long __ia32_compat_sys_old_getrlimit(const struct pt_regs *regs)
{
	return compat_getrlimit((unsigned int)A32(0), (struct compat_rlimit __user *)UPTR32(1), true);
}

long __ia32_compat_sys_setrlimit(const struct pt_regs *regs)
{
	return compat_setrlimit((unsigned int)A32(0), (const struct compat_rlimit __user *)UPTR32(1));
}

long __ia32_compat_sys_times(const struct pt_regs *regs)
{
	return compat_times((struct compat_tms __user *)UPTR32(0));
}

long __ia32_compat_sys_getrusage(const struct pt_regs *regs)
{
	int who = (int)A32(0);
	struct rusage r;

	if (!rusage_who_valid(who))
		return -EINVAL;
	getrusage(current, who, &r);
	return put_compat_rusage(&r, (struct compat_rusage __user *)UPTR32(1));
}

long __ia32_compat_sys_sysinfo(const struct pt_regs *regs)
{
	return compat_sysinfo_call((struct compat_sysinfo __user *)UPTR32(0));
}

} // extern "C"
