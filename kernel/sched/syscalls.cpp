// Scheduling policies and priorities: the one routine through which every
// policy change passes (__sched_setscheduler), the priority change of
// priority inheritance (rt_mutex_setprio), the kernel helpers and the
// scheduling system calls.
//
// Context: process context; lock order cpuset lock -> p->pi_lock -> rq
// lock. Policy, priorities, class and parameters are written with pi_lock
// and the rq lock both held.
#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/cpuset.h>
#include <orvek/cred.h>
#include <orvek/pid.h>
#include <orvek/rtmutex.h>
#include <orvek/sched/signal.h>
#include <orvek/security.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/resource.h>

#include "sched.h"
#include "sched_attr.h"
#include <orvek/sched/rt.h>

// The policy a request keeps: sched_setparam(2) and SCHED_FLAG_KEEP_POLICY.
#define SETPARAM_POLICY_ATTR ((u32)SETPARAM_POLICY)

static inline int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return MAX_DL_PRIO - 1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

static inline int normal_prio(struct task_struct *p)
{
	return __normal_prio((int)p->policy, (int)p->rt_priority, PRIO_TO_NICE(p->static_prio));
}

extern "C" int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

// The class follows from the effective priority alone.
extern "C" void __setscheduler_prio(struct task_struct *p, int prio)
{
	if (dl_prio(prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	p->prio = prio;
}

extern "C" void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
				    int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_task(p)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

static inline int rt_effective_prio(struct task_struct *p, int prio)
{
	struct task_struct *pi_task = p->pi_top_task;
	if (pi_task)
		prio = min(prio, pi_task->prio);
	return prio;
}

// ---- priority inheritance ----
extern "C" void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	int prio, oldprio, queued, running, queue_flag = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	const struct sched_class *prev_class;
	struct rq_flags rf;
	struct rq *rq;

	prio = pi_task ? min(p->normal_prio, pi_task->prio) : p->normal_prio;
	if (p->pi_top_task == pi_task && prio == p->prio && !dl_prio(prio))
		return;

	rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	p->pi_top_task = pi_task;
	if (prio == p->prio && !dl_prio(prio))
		goto out_unlock;
	// The idle task is never boosted.
	if (unlikely(p == rq->idle)) {
		WARN_ON(p != rq->curr);
		WARN_ON(p->pi_blocked_on);
		goto out_unlock;
	}
	oldprio = p->prio;
	if (oldprio == prio)
		queue_flag &= ~DEQ_MOVE;
	prev_class = p->sched_class;
	queued = task_on_rq_queued_raw(p);
	running = task_current(rq, p);
	if (queued)
		p->sched_class->dequeue_task(rq, p, queue_flag);
	if (running)
		put_prev_task(rq, p);

	if (dl_prio(prio)) {
		if (!dl_prio(p->normal_prio) ||
		    (pi_task && dl_prio(pi_task->prio) && dl_entity_preempt(&pi_task->dl, &p->dl))) {
			p->dl.pi_se = pi_task->dl.pi_se;
			queue_flag |= ENQ_REPLENISH;
		} else {
			p->dl.pi_se = &p->dl;
		}
	} else if (rt_prio(prio)) {
		if (dl_prio(oldprio))
			p->dl.pi_se = &p->dl;
		if (oldprio < prio)
			queue_flag |= ENQ_HEAD;
	} else {
		if (dl_prio(oldprio))
			p->dl.pi_se = &p->dl;
		if (rt_prio(oldprio))
			p->rt.timeout = 0;
	}
	__setscheduler_prio(p, prio);
	if (queued)
		p->sched_class->enqueue_task(rq, p, queue_flag);
	if (running)
		set_next_task(rq, p);
	check_class_changed(rq, p, prev_class, oldprio);
out_unlock:
	preempt_disable();
	rq_unpin_lock(rq, &rf);
	__balance_callbacks(rq);
	raw_spin_rq_unlock(rq);
	preempt_enable();
}

// ---- the policy change ----
static void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = (int)attr->sched_policy;

	if (policy == SETPARAM_POLICY)
		policy = (int)p->policy;
	p->policy = (unsigned int)policy;
	if (dl_policy(policy))
		__setparam_dl(p, attr);
	else if (fair_policy(policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);
	if (dl_policy(policy) || rt_policy(policy))
		p->timer_slack_ns = 0;
	else if (!p->timer_slack_ns)
		p->timer_slack_ns = p->default_timer_slack_ns;
	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p, true);
}

// The caller's effective uid is the target's effective or real uid.
static bool check_same_owner(struct task_struct *p)
{
	rcu_read_lock();
	const struct cred *cred = current_cred();
	const struct cred *pcred = __task_cred(p);
	bool match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

static bool is_nice_reduction(const struct task_struct *p, const int nice)
{
	int nice_rlim = 20 - nice;
	return (unsigned long)nice_rlim <= task_rlimit(p, RLIMIT_NICE);
}

extern "C" bool can_nice(const struct task_struct *p, const int nice)
{
	return is_nice_reduction(p, nice) || capable(CAP_SYS_NICE);
}

// The unprivileged rules: the first that fails sends the request to the
// CAP_SYS_NICE test.
static int user_check_sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, int policy,
					 int reset_on_fork)
{
	if (fair_policy(policy)) {
		if (attr->sched_nice < task_nice(p) && !is_nice_reduction(p, attr->sched_nice))
			goto req_priv;
	}
	if (rt_policy(policy)) {
		unsigned long rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO);
		if (policy != (int)p->policy && !rlim_rtprio)
			goto req_priv;
		if (attr->sched_priority > p->rt_priority && attr->sched_priority > rlim_rtprio)
			goto req_priv;
	}
	if (dl_policy(policy))
		goto req_priv;
	if (task_has_idle_policy(p) && policy != SCHED_IDLE) {
		if (!is_nice_reduction(p, task_nice(p)))
			goto req_priv;
	}
	if (!check_same_owner(p))
		goto req_priv;
	if (p->sched_reset_on_fork && !reset_on_fork)
		goto req_priv;
	return 0;

req_priv:
	if (!capable(CAP_SYS_NICE))
		return -EPERM;
	return 0;
}

static int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
{
	int oldpolicy = -1, policy = (int)attr->sched_policy;
	int retval, oldprio, newprio, queued, running;
	const struct sched_class *prev_class;
	struct balance_callback *head;
	struct rq_flags rf;
	int reset_on_fork;
	int queue_flags = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	struct rq *rq;
	bool cpuset_locked = false;

	BUG_ON(pi && in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset_on_fork = !!(attr->sched_flags & SCHED_FLAG_RESET_ON_FORK);
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->sched_flags & ~(u64)(SCHED_FLAG_ALL | SCHED_FLAG_SUGOV))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if (dl_policy(policy) && !__checkparam_dl(attr))
		return -EINVAL;
	if (rt_policy(policy) != (attr->sched_priority != 0))
		return -EINVAL;

	if (user) {
		retval = user_check_sched_setscheduler(p, attr, policy, reset_on_fork);
		if (retval)
			return retval;
		if (attr->sched_flags & SCHED_FLAG_SUGOV)
			return -EINVAL;
		retval = security_task_setscheduler(p);
		if (retval)
			return retval;
	}
	if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	if (dl_policy(policy) || dl_policy((int)p->policy)) {
		cpuset_locked = true;
		cpuset_lock();
	}
	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (p == rq->stop) {
		retval = -EINVAL;
		goto unlock;
	}
	if (unlikely(policy == (int)p->policy)) {
		bool change = false;
		if (fair_policy(policy) && attr->sched_nice != task_nice(p))
			change = true;
		if (rt_policy(policy) && attr->sched_priority != p->rt_priority)
			change = true;
		if (dl_policy(policy) && dl_param_changed(p, attr))
			change = true;
		if (!change) {
			p->sched_reset_on_fork = (unsigned)reset_on_fork;
			retval = 0;
			goto unlock;
		}
	}
	if (user && rt_bandwidth_enabled() && dl_policy(policy) && !(attr->sched_flags & SCHED_FLAG_SUGOV)) {
		if (!cpumask_subset(rq->rd->span, p->cpus_ptr) || rq->rd->dl_bw.bw == 0) {
			retval = -EPERM;
			goto unlock;
		}
	}
	// Another change won the race for a request that keeps the policy.
	if (unlikely(oldpolicy != -1 && oldpolicy != (int)p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		if (cpuset_locked)
			cpuset_unlock();
		cpuset_locked = false;
		goto recheck;
	}
	if ((dl_policy(policy) || dl_task(p)) && sched_dl_overflow(p, policy, attr)) {
		retval = -EBUSY;
		goto unlock;
	}

	p->sched_reset_on_fork = (unsigned)reset_on_fork;
	oldprio = p->prio;
	newprio = __normal_prio(policy, (int)attr->sched_priority, attr->sched_nice);
	if (pi) {
		newprio = rt_effective_prio(p, newprio);
		if (newprio == oldprio)
			queue_flags &= ~DEQ_MOVE;
	}
	queued = task_on_rq_queued_raw(p);
	running = task_current(rq, p);
	if (queued)
		p->sched_class->dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);
	prev_class = p->sched_class;

	if (!(attr->sched_flags & SCHED_FLAG_KEEP_PARAMS)) {
		struct sched_attr a = *attr;
		a.sched_policy = (u32)policy;
		__setscheduler_params(p, &a);
		__setscheduler_prio(p, newprio);
	}
	if (queued) {
		// A task that lost urgency goes to the front of its new queue.
		if (oldprio < p->prio)
			queue_flags |= ENQ_HEAD;
		p->sched_class->enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);
	check_class_changed(rq, p, prev_class, oldprio);

	preempt_disable();
	head = splice_balance_callbacks(rq);
	task_rq_unlock(rq, p, &rf);
	if (cpuset_locked)
		cpuset_unlock();
	if (pi)
		rt_mutex_adjust_pi(p);
	balance_callbacks(rq, head);
	preempt_enable();
	return 0;

unlock:
	task_rq_unlock(rq, p, &rf);
	if (cpuset_locked)
		cpuset_unlock();
	return retval;
}

static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param, bool check)
{
	struct sched_attr attr = {
		.sched_policy = (u32)policy,
		.sched_nice = PRIO_TO_NICE(p->static_prio),
		.sched_priority = (u32)param->sched_priority,
	};
	if (policy != SETPARAM_POLICY && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		attr.sched_policy = (u32)policy;
	}
	return __sched_setscheduler(p, &attr, check, true);
}

extern "C" int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

extern "C" int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

extern "C" int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

extern "C" int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

extern "C" void sched_set_fifo(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = MAX_RT_PRIO / 2};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_fifo_low(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = 1};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {
		.sched_policy = SCHED_NORMAL,
		.sched_nice = nice,
	};
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

// The CPU stopper's thread becomes the CPU's stop task; a previous one
// returns to the real-time class.
extern "C" void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct sched_param param = {.sched_priority = MAX_RT_PRIO - 1};
	struct task_struct *old_stop = cpu_rq(cpu)->stop;

	if (stop) {
		sched_setscheduler_nocheck(stop, SCHED_FIFO, &param);
		stop->sched_class = &stop_sched_class;
	}
	cpu_rq(cpu)->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}

// The emergency switch: every user-space real-time and deadline task
// becomes SCHED_NORMAL; a negative nice of a fair task returns to 0.
extern "C" void normalize_rt_tasks(void)
{
	struct task_struct *g, *p;
	struct sched_attr attr = {.sched_policy = SCHED_NORMAL};

	read_lock(&tasklist_lock);
	for_each_process_thread(g, p)
	{
		if (p->flags & PF_KTHREAD)
			continue;
		p->se.exec_start = 0;
		if (!dl_task(p) && !rt_task_prio(p)) {
			if (task_nice(p) < 0)
				set_user_nice(p, 0);
			continue;
		}
		__sched_setscheduler(p, &attr, false, false);
	}
	read_unlock(&tasklist_lock);
}

// ---- system calls ----
static struct task_struct *find_process_by_pid(pid_t pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

static void get_params(struct task_struct *p, struct sched_attr *attr)
{
	if (task_has_dl_policy(p))
		__getparam_dl(p, attr);
	else if (task_has_rt_policy(p))
		attr->sched_priority = p->rt_priority;
	else
		attr->sched_nice = task_nice(p);
}

static long do_sched_setscheduler(pid_t pid, int policy, struct sched_param __user *param)
{
	struct sched_param lparam = {};

	if (!param || pid < 0)
		return -EINVAL;
	if (copy_from_user(&lparam, param, sizeof(struct sched_param)))
		return -EFAULT;
	rcu_read_lock();
	struct task_struct *p = find_process_by_pid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	if (!p)
		return -ESRCH;
	long retval = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return retval;
}

extern "C" long __do_sys_sched_setscheduler(pid_t pid, int policy, struct sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

extern "C" long __do_sys_sched_setparam(pid_t pid, struct sched_param __user *param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

extern "C" long __do_sys_sched_setattr(pid_t pid, struct sched_attr __user *uattr, unsigned int flags)
{
	struct sched_attr attr;

	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	int retval = sched_copy_attr(uattr, &attr);
	if (retval)
		return retval;
	if ((int)attr.sched_policy < 0)
		return -EINVAL;
	if (attr.sched_flags & SCHED_FLAG_KEEP_POLICY)
		attr.sched_policy = SETPARAM_POLICY_ATTR;

	rcu_read_lock();
	struct task_struct *p = find_process_by_pid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	if (!p)
		return -ESRCH;
	if (attr.sched_flags & SCHED_FLAG_KEEP_PARAMS)
		get_params(p, &attr);
	retval = sched_setattr(p, &attr);
	put_task_struct(p);
	return retval;
}

// The task pid names (0: the caller) whose scheduling the caller may read:
// 0 with *pp set, -ESRCH or the security verdict. RCU read side held.
static int find_readable_task(pid_t pid, struct task_struct **pp)
{
	struct task_struct *p = find_process_by_pid(pid);

	if (!p)
		return -ESRCH;
	*pp = p;
	return security_task_getscheduler(p);
}

extern "C" long __do_sys_sched_getscheduler(pid_t pid)
{
	if (pid < 0)
		return -EINVAL;
	rcu_read_lock();
	struct task_struct *p;
	long retval = find_readable_task(pid, &p);
	if (!retval) {
		retval = p->policy;
		if (p->sched_reset_on_fork)
			retval |= SCHED_RESET_ON_FORK;
	}
	rcu_read_unlock();
	return retval;
}

extern "C" long __do_sys_sched_getparam(pid_t pid, struct sched_param __user *param)
{
	struct sched_param lp = {.sched_priority = 0};

	if (!param || pid < 0)
		return -EINVAL;
	rcu_read_lock();
	struct task_struct *p;
	int retval = find_readable_task(pid, &p);
	if (retval) {
		rcu_read_unlock();
		return retval;
	}
	if (task_has_rt_policy(p))
		lp.sched_priority = (int)p->rt_priority;
	rcu_read_unlock();
	return copy_to_user(param, &lp, sizeof(*param)) ? -EFAULT : 0;
}

extern "C" long __do_sys_sched_getattr(pid_t pid, struct sched_attr __user *uattr, unsigned int usize,
				       unsigned int flags)
{
	struct sched_attr kattr = {};

	if (!uattr || pid < 0 || usize > 4096 || usize < SCHED_ATTR_SIZE_VER0 || flags)
		return -EINVAL;
	rcu_read_lock();
	struct task_struct *p;
	int retval = find_readable_task(pid, &p);
	if (retval) {
		rcu_read_unlock();
		return retval;
	}
	kattr.sched_policy = p->policy;
	if (p->sched_reset_on_fork)
		kattr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
	get_params(p, &kattr);
	kattr.sched_flags &= SCHED_FLAG_ALL;
	rcu_read_unlock();
	return sched_attr_copy_to_user(uattr, &kattr, usize);
}

extern "C" long __do_sys_sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_RT_PRIO - 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

extern "C" long __do_sys_sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

// The round-robin interval of pid's task in jiffies (1 ms each), or an
// error.
static long sched_rr_get_interval_ns(pid_t pid, u64 *ns)
{
	if (pid < 0)
		return -EINVAL;
	rcu_read_lock();
	struct task_struct *p;
	int retval = find_readable_task(pid, &p);
	if (retval) {
		rcu_read_unlock();
		return retval;
	}
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	unsigned int time_slice = 0;
	if (p->sched_class->get_rr_interval)
		time_slice = p->sched_class->get_rr_interval(rq, p);
	task_rq_unlock(rq, p, &rf);
	rcu_read_unlock();
	*ns = (u64)jiffies_to_msecs(time_slice) * NSEC_PER_MSEC;
	return 0;
}

extern "C" long __do_sys_sched_rr_get_interval(pid_t pid, void __user *interval)
{
	u64 ns;
	long retval = sched_rr_get_interval_ns(pid, &ns);
	if (retval)
		return retval;
	struct {
		s64 tv_sec;
		s64 tv_nsec;
	} ts = {(s64)(ns / NSEC_PER_SEC), (s64)(ns % NSEC_PER_SEC)};
	return copy_to_user(interval, &ts, sizeof(ts)) ? -EFAULT : 0;
}

extern "C" long __do_sys_sched_rr_get_interval_time32(pid_t pid, void __user *interval)
{
	u64 ns;
	long retval = sched_rr_get_interval_ns(pid, &ns);
	if (retval)
		return retval;
	struct {
		s32 tv_sec;
		s32 tv_nsec;
	} ts = {(s32)(ns / NSEC_PER_SEC), (s32)(ns % NSEC_PER_SEC)};
	return copy_to_user(interval, &ts, sizeof(ts)) ? -EFAULT : 0;
}

extern "C" long __do_sys_nice(int increment)
{
	increment = clamp(increment, -NICE_WIDTH, NICE_WIDTH);
	long nice = task_nice(current) + increment;
	nice = clamp(nice, (long)MIN_NICE, (long)MAX_NICE);
	if (increment < 0 && !can_nice(current, (int)nice))
		return -EPERM;
	int retval = security_task_setnice(current, (int)nice);
	if (retval)
		return retval;
	set_user_nice(current, nice);
	return 0;
}

// 64-bit entries: arguments in di, si, dx, r10. 32-bit entries: bx, cx, dx,
// si, each zero-extended from 32 bits.
#define ARG64(n) (n == 0 ? regs->di : n == 1 ? regs->si : n == 2 ? regs->dx : regs->r10)
#define ARG32(n) ((n == 0 ? regs->bx : n == 1 ? regs->cx : n == 2 ? regs->dx : regs->si) & 0xffffffffUL)

#define SCHED_ENTRIES(abi, ARG)                                                                           \
	extern "C" long abi##sched_setparam(const struct pt_regs *regs)                                   \
	{                                                                                                 \
		return __do_sys_sched_setparam((pid_t)ARG(0), (struct sched_param __user *)ARG(1));       \
	}                                                                                                 \
	extern "C" long abi##sched_getparam(const struct pt_regs *regs)                                   \
	{                                                                                                 \
		return __do_sys_sched_getparam((pid_t)ARG(0), (struct sched_param __user *)ARG(1));       \
	}                                                                                                 \
	extern "C" long abi##sched_setscheduler(const struct pt_regs *regs)                               \
	{                                                                                                 \
		return __do_sys_sched_setscheduler((pid_t)ARG(0), (int)ARG(1),                            \
						   (struct sched_param __user *)ARG(2));                  \
	}                                                                                                 \
	extern "C" long abi##sched_getscheduler(const struct pt_regs *regs)                               \
	{                                                                                                 \
		return __do_sys_sched_getscheduler((pid_t)ARG(0));                                        \
	}                                                                                                 \
	extern "C" long abi##sched_get_priority_max(const struct pt_regs *regs)                           \
	{                                                                                                 \
		return __do_sys_sched_get_priority_max((int)ARG(0));                                      \
	}                                                                                                 \
	extern "C" long abi##sched_get_priority_min(const struct pt_regs *regs)                           \
	{                                                                                                 \
		return __do_sys_sched_get_priority_min((int)ARG(0));                                      \
	}                                                                                                 \
	extern "C" long abi##sched_rr_get_interval(const struct pt_regs *regs)                            \
	{                                                                                                 \
		return __do_sys_sched_rr_get_interval((pid_t)ARG(0), (void __user *)ARG(1));              \
	}                                                                                                 \
	extern "C" long abi##sched_setattr(const struct pt_regs *regs)                                    \
	{                                                                                                 \
		return __do_sys_sched_setattr((pid_t)ARG(0), (struct sched_attr __user *)ARG(1),          \
					      (unsigned int)ARG(2));                                      \
	}                                                                                                 \
	extern "C" long abi##sched_getattr(const struct pt_regs *regs)                                    \
	{                                                                                                 \
		return __do_sys_sched_getattr((pid_t)ARG(0), (struct sched_attr __user *)ARG(1),          \
					      (unsigned int)ARG(2), (unsigned int)ARG(3));                \
	}                                                                                                 \
	extern "C" long abi##sched_yield(const struct pt_regs *regs)                                      \
	{                                                                                                 \
		(void)regs;                                                                               \
		return __do_sys_sched_yield();                                                            \
	}

SCHED_ENTRIES(__x64_sys_, ARG64)
SCHED_ENTRIES(__ia32_sys_, ARG32)

extern "C" long __ia32_sys_sched_rr_get_interval_time32(const struct pt_regs *regs)
{
	return __do_sys_sched_rr_get_interval_time32((pid_t)ARG32(0), (void __user *)ARG32(1));
}

extern "C" long __ia32_sys_nice(const struct pt_regs *regs)
{
	return __do_sys_nice((int)ARG32(0));
}
