// CPU affinity and task migration: the allowed-CPU test, changing a task's
// allowed set (also while it runs, through the CPU stopper), migration-
// disable sections, the fallback CPU and the affinity system calls.
//
// Context: the allowed set changes only with p->pi_lock and the task's
// run-queue lock held (task_rq_lock); the switch-out of a
// migration-disabled task is the exception and relies on the task being
// the CPU's current task. migration_disabled and rq->nr_pinned are touched
// only by the current task on its own CPU with preemption disabled.
#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/completion.h>
#include <orvek/cred.h>
#include <orvek/kthread.h>
#include <orvek/pid.h>
#include <orvek/ratelimit.h>
#include <orvek/refcount.h>
#include <orvek/sched/signal.h>
#include <orvek/security.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>
#include <orvek/wait_bit.h>

#include <orvek/sched/affinity.h>

#include "sched.h"

// The argument a stopper gets to move a task.
struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
	struct set_affinity_pending *pending;
};

// The record of an allowed-set change whose move has not finished. It
// lives in the frame of the thread that first asked and waits; refs keeps
// that frame from returning while another thread still looks at it.
struct set_affinity_pending {
	refcount_t refs;
	unsigned int stop_pending;  // a stopper work is queued; pi_lock and rq lock
	struct completion done;
	struct cpu_stop_work stop_work;
	struct migration_arg arg;
};

extern "C" bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
		return false;
	// A migration-disabled task must be able to finish its section.
	if (p->migration_disabled)
		return cpu_online((unsigned int)cpu);
	if (!(p->flags & PFL_KTHREAD))
		return cpu_active((unsigned int)cpu);
	if (kthread_is_per_cpu(p))
		return cpu_online((unsigned int)cpu);
	// Any other kernel thread must leave a dying CPU: letting it stay
	// would make the push off that CPU pick the same CPU again, forever.
	if (cpu_dying((unsigned int)cpu))
		return false;
	return cpu_online((unsigned int)cpu);
}

extern "C" void set_cpus_allowed_common(struct task_struct *p, struct affinity_context *ctx)
{
	if (ctx->flags & (AFFINITY_MIGRATE_DISABLE | AFFINITY_MIGRATE_ENABLE)) {
		p->cpus_ptr = ctx->new_mask;
		return;
	}
	cpumask_copy((struct cpumask *)&p->cpus_mask, ctx->new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(ctx->new_mask);
}

extern "C" void __do_set_cpus_allowed(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq *rq = task_rq(p);
	bool queued, running;

	if (ctx->flags & AFFINITY_MIGRATE_DISABLE)
		WARN_ON_ONCE(!task_on_cpu_raw(p));
	queued = task_on_rq_queued_raw(p);
	running = task_current(rq, p);
	if (queued)
		p->sched_class->dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->sched_class->set_cpus_allowed(p, ctx);
	if (queued)
		p->sched_class->enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
}

extern "C" void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	struct affinity_context ac = {.new_mask = new_mask, .flags = 0};
	__do_set_cpus_allowed(p, &ac);
}

// ---- moving a task ----
extern "C" struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int new_cpu)
{
	deactivate_task(rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, (unsigned int)new_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	WARN_ON_ONCE((int)task_cpu(p) != new_cpu);
	update_rq_clock(rq);
	activate_task(rq, p, 0);
	check_preempt_curr(rq, p, 0);
	return rq;
}

static struct rq *__migrate_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int dest_cpu)
{
	if (!is_cpu_allowed(p, dest_cpu))
		return rq;
	return move_queued_task(rq, rf, p, dest_cpu);
}

static int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct set_affinity_pending *pending = arg->pending;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();
	bool complete = false;
	struct rq_flags rf;

	// A wake-up queued for the task must finish before its state is read.
	local_irq_save(rf.flags);
	flush_smp_call_function_queue();
	raw_spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);

	WARN_ON_ONCE(pending && pending != p->migration_pending);
	if (task_rq(p) == rq) {
		if (is_migration_disabled(p))
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu((unsigned int)task_cpu(p), task_cpus_mask(p)))
				goto out;
		}
		if (task_on_rq_queued_raw(p)) {
			update_rq_clock(rq);
			rq = __migrate_task(rq, &rf, p, arg->dest_cpu);
		} else {
			p->wake_cpu = arg->dest_cpu;
		}
	} else if (pending) {
		// The task moved between migrate_enable and this stopper.
		if (cpumask_test_cpu((unsigned int)task_cpu(p), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		WARN_ON_ONCE(!pending->stop_pending);
		preempt_disable();
		rq_unlock(rq, &rf);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
		stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stop_work);
		preempt_enable();
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = 0;
	rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	if (complete)
		complete_all(&pending->done);
	return 0;
}

static int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu,
			    unsigned int flags)
{
	struct set_affinity_pending my_pending = {}, *pending = nullptr;
	bool stop_pending, complete = false;

	if (cpumask_test_cpu((unsigned int)task_cpu(p), task_cpus_mask(p))) {
		struct task_struct *push_task = nullptr;
		if ((flags & AFFINITY_MIGRATE_ENABLE) && (p->migration_flags & MDF_PUSH) && !rq->push_busy) {
			rq->push_busy = 1;
			push_task = p;
			get_task_struct(p);
		}
		pending = p->migration_pending;
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}
		preempt_disable();
		task_rq_unlock(rq, p, rf);
		if (push_task)
			stop_one_cpu_nowait((unsigned int)rq->cpu, push_cpu_stop, p, &rq->push_work);
		preempt_enable();
		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & AFFINITY_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			refcount_set(&my_pending.refs, 1);
			init_completion(&my_pending.done);
			my_pending.arg = (struct migration_arg){
				.task = p,
				.dest_cpu = dest_cpu,
				.pending = &my_pending,
			};
			p->migration_pending = &my_pending;
		} else {
			pending = p->migration_pending;
			refcount_inc(&pending->refs);
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = p->migration_pending;
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_on_cpu_raw(p) || READ_ONCE(p->__state) == TS_WAKING) {
		stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = 1;
		if (flags & AFFINITY_MIGRATE_ENABLE)
			p->migration_flags &= ~MDF_PUSH;
		preempt_disable();
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			stop_one_cpu_nowait((unsigned int)cpu_of(rq), migration_cpu_stop, &pending->arg,
					    &pending->stop_work);
		preempt_enable();
		if (flags & AFFINITY_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!is_migration_disabled(p)) {
			if (task_on_rq_queued_raw(p))
				rq = move_queued_task(rq, rf, p, dest_cpu);
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);
	if (refcount_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	// The frame holding the record must outlive every reader of it.
	wait_var_event(&my_pending.refs, !refcount_read(&my_pending.refs));
	WARN_ON_ONCE(my_pending.stop_pending);
	return 0;
}

extern "C" int __set_cpus_allowed_ptr_locked(struct task_struct *p, struct affinity_context *ctx, struct rq *rq,
					     struct rq_flags *rf)
{
	const struct cpumask *cpu_valid_mask = cpu_active_mask;
	bool kthread = p->flags & PFL_KTHREAD;
	unsigned int dest_cpu;
	int ret = 0;

	update_rq_clock(rq);
	if (kthread || is_migration_disabled(p))
		cpu_valid_mask = cpu_online_mask;
	if (!kthread && !cpumask_subset(ctx->new_mask, cpu_possible_mask)) {
		ret = -EINVAL;
		goto out;
	}
	if ((ctx->flags & AFFINITY_CHECK) && (p->flags & PFL_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(ctx->flags & AFFINITY_MIGRATE_ENABLE)) {
		if (cpumask_equal(task_cpus_mask(p), ctx->new_mask))
			goto out;
		if (WARN_ON_ONCE(p == current && is_migration_disabled(p) &&
				 !cpumask_test_cpu((unsigned int)task_cpu(p), ctx->new_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}
	dest_cpu = cpumask_any_and_distribute(cpu_valid_mask, ctx->new_mask);
	if (dest_cpu >= nr_cpu_ids) {
		ret = -EINVAL;
		goto out;
	}
	__do_set_cpus_allowed(p, ctx);
	return affine_move_task(rq, p, rf, (int)dest_cpu, ctx->flags);
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

static int __set_cpus_allowed_ptr(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	return __set_cpus_allowed_ptr_locked(p, ctx, rq, &rf);
}

extern "C" int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	struct affinity_context ac = {.new_mask = new_mask, .flags = 0};
	return __set_cpus_allowed_ptr(p, &ac);
}

// ---- migration-disable sections ----
// At the switch-out of a migration-disabled task: pin cpus_ptr to this CPU
// so that no balancer moves it meanwhile.
extern "C" void migrate_disable_switch(struct rq *rq, struct task_struct *p)
{
	if (likely(!p->migration_disabled))
		return;
	if (p->cpus_ptr != task_cpus_mask(p))
		return;
	struct affinity_context ac = {.new_mask = cpumask_of((unsigned int)rq->cpu), .flags = AFFINITY_MIGRATE_DISABLE};
	__do_set_cpus_allowed(p, &ac);
}

extern "C" void migrate_disable(void)
{
	struct task_struct *p = current;

	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	preempt_disable();
	this_rq()->nr_pinned++;
	p->migration_disabled = 1;
	preempt_enable();
}

extern "C" void migrate_enable(void)
{
	struct task_struct *p = current;
	struct affinity_context ac = {.new_mask = task_cpus_mask(p), .flags = AFFINITY_MIGRATE_ENABLE};

	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;
	preempt_disable();
	// cpus_ptr returns to cpus_mask before the depth reads 0.
	if (p->cpus_ptr != task_cpus_mask(p))
		__set_cpus_allowed_ptr(p, &ac);
	barrier();
	p->migration_disabled = 0;
	this_rq()->nr_pinned--;
	preempt_enable();
}

// ---- the fallback CPU ----
static DEFINE_RATELIMIT_STATE(fallback_rs, 5 * HZ, 10);

extern "C" int select_fallback_rq(int cpu, struct task_struct *p)
{
	enum { cpuset, possible, fail } state = cpuset;
	unsigned int dest_cpu;

	// NUMA: the CPUs of cpu's own node are tried first once the topology
	// service keeps node masks; one node holds every CPU until then.
	for (;;) {
		for_each_cpu(dest_cpu, p->cpus_ptr)
		{
			if (!is_cpu_allowed(p, (int)dest_cpu))
				continue;
			goto out;
		}
		switch (state) {
		case cpuset:
			// Control groups (cpusets): widening to the cpuset's set
			// comes with them; go on to every possible CPU.
			state = possible;
			break;
		case possible:
			do_set_cpus_allowed(p, cpu_possible_mask);
			state = fail;
			break;
		case fail:
			BUG();
		}
	}
out:
	if (state != cpuset) {
		if (p->mm && __ratelimit(&fallback_rs))
			printk_deferred("process %d (%s) no longer affine to cpu%d\n", task_pid_nr(p), p->comm, cpu);
	}
	return (int)dest_cpu;
}

// ---- affinity system calls ----
static struct task_struct *find_process_by_pid(pid_t pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

static bool check_same_owner(struct task_struct *p)
{
	rcu_read_lock();
	const struct cred *cred = current_cred();
	const struct cred *pcred = __task_cred(p);
	bool match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

// A deadline task's set must cover its root domain while admission
// control is on.
static int dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask)
{
	int ret = 0;
	if (!task_has_dl_policy(p) || !rt_bandwidth_enabled())
		return 0;
	rcu_read_lock();
	if (!cpumask_subset(task_rq(p)->rd->span, mask))
		ret = -EBUSY;
	rcu_read_unlock();
	return ret;
}

static int __sched_setaffinity(struct task_struct *p, const struct cpumask *mask)
{
	cpumask_var_t new_mask;

	if (!alloc_cpumask_var(&new_mask, GFP_KERNEL))
		return -ENOMEM;
	// Control groups (cpusets): the task's cpuset set narrows the request
	// once they exist; until then it is every possible CPU.
	cpumask_and(new_mask, mask, cpu_possible_mask);
	int retval = dl_task_check_affinity(p, new_mask);
	if (!retval) {
		struct affinity_context ac = {.new_mask = new_mask, .flags = AFFINITY_CHECK | AFFINITY_USER};
		retval = __set_cpus_allowed_ptr(p, &ac);
	}
	free_cpumask_var(new_mask);
	return retval;
}

extern "C" long sched_setaffinity(pid_t pid, const struct cpumask *in_mask)
{
	rcu_read_lock();
	struct task_struct *p = find_process_by_pid(pid);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	get_task_struct(p);
	rcu_read_unlock();

	long retval;
	if (p->flags & PFL_NO_SETAFFINITY) {
		retval = -EINVAL;
		goto out;
	}
	if (!check_same_owner(p)) {
		rcu_read_lock();
		bool ok = ns_capable(__task_cred(p)->user_ns, CAP_SYS_NICE);
		rcu_read_unlock();
		if (!ok) {
			retval = -EPERM;
			goto out;
		}
	}
	retval = security_task_setscheduler(p);
	if (!retval)
		retval = __sched_setaffinity(p, in_mask);
out:
	put_task_struct(p);
	return retval;
}

extern "C" long sched_getaffinity(pid_t pid, struct cpumask *mask)
{
	unsigned long flags;

	rcu_read_lock();
	struct task_struct *p = find_process_by_pid(pid);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	int retval = security_task_getscheduler(p);
	if (!retval) {
		raw_spin_lock_irqsave(&p->pi_lock, flags);
		cpumask_and(mask, task_cpus_mask(p), cpu_active_mask);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	}
	rcu_read_unlock();
	return retval;
}

static int get_user_cpu_mask(const unsigned long __user *user_mask_ptr, unsigned int len, struct cpumask *new_mask)
{
	if (len < cpumask_size())
		cpumask_clear(new_mask);
	else if (len > cpumask_size())
		len = cpumask_size();
	return copy_from_user(new_mask, user_mask_ptr, len) ? -EFAULT : 0;
}

extern "C" long __do_sys_sched_setaffinity(pid_t pid, unsigned int len, const unsigned long __user *user_mask_ptr)
{
	cpumask_var_t new_mask;

	if (!alloc_cpumask_var(&new_mask, GFP_KERNEL))
		return -ENOMEM;
	long retval = get_user_cpu_mask(user_mask_ptr, len, new_mask);
	if (!retval)
		retval = sched_setaffinity(pid, new_mask);
	free_cpumask_var(new_mask);
	return retval;
}

extern "C" long __do_sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	cpumask_var_t mask;

	if ((len * BITS_PER_BYTE) < nr_cpu_ids)
		return -EINVAL;
	if (len & (sizeof(unsigned long) - 1))
		return -EINVAL;
	if (!zalloc_cpumask_var(&mask, GFP_KERNEL))
		return -ENOMEM;
	long ret = sched_getaffinity(pid, mask);
	if (ret == 0) {
		unsigned int retlen = min_t(unsigned int, len, cpumask_size());
		ret = copy_to_user(user_mask_ptr, cpumask_bits(mask), retlen) ? -EFAULT : (long)retlen;
	}
	free_cpumask_var(mask);
	return ret;
}

#define ARG64(n) (n == 0 ? regs->di : n == 1 ? regs->si : regs->dx)

extern "C" long __x64_sys_sched_setaffinity(const struct pt_regs *regs)
{
	return __do_sys_sched_setaffinity((pid_t)ARG64(0), (unsigned int)ARG64(1), (const unsigned long __user *)ARG64(2));
}

extern "C" long __x64_sys_sched_getaffinity(const struct pt_regs *regs)
{
	return __do_sys_sched_getaffinity((pid_t)ARG64(0), (unsigned int)ARG64(1), (unsigned long __user *)ARG64(2));
}
