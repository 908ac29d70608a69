// Task exit and wait: do_exit and the hand-over of children, release of a
// dead task, the wait calls, and the end of a task after an oops.
//
// Locking: tasklist_lock (write, interrupts off) guards reparenting, the
// exit-state changes and release; a task's siglock nests inside it. Wait
// examinations run under tasklist_lock for reading and drop it before
// anything that may sleep. exit_state leaves EXIT_ZOMBIE only by
// compare-and-exchange. Interrupts are saved and restored around the
// locks, since exits and waits also happen before interrupts are on.
#include <orvek/fdtable.h>
#include <orvek/fs_struct.h>
#include <orvek/mmap_lock.h>
#include <orvek/mm.h>
#include <arch/mmu_context.h>
#include <orvek/posix-timers.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/futex.h>
#include <orvek/err.h>
#include <orvek/irqflags.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kobject.h>
#include <orvek/kthread.h>
#include <orvek/nsproxy.h>
#include <orvek/ucount.h>
#include <orvek/panic.h>
#include <orvek/pid.h>
#include <orvek/proc_fs.h>
#include <orvek/pid_namespace.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/rcuwait.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/tty.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/jobctl.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <orvek/sprintf.h>
#include <orvek/sysctl.h>
#include <orvek/sysfs.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <arch/ptrace.h>
#include <arch/uaccess.h>

#define ERESTARTSYS 512
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6
#define SIGCONT 18

extern "C" {
unsigned int oops_limit = 10000;
}
static atomic_t oops_count = ATOMIC_INIT(0);

struct waitid_info {
	pid_t pid;
	unsigned int uid;
	int status;
	int cause;
};

struct wait_opts {
	enum pid_type wo_type;
	int wo_flags;
	struct pid *wo_pid;
	struct waitid_info *wo_info;
	int wo_stat;
	void *wo_rusage;
	struct wait_queue_entry child_wait;
	int notask_error;
};

// ---- release ----

static void __unhash_process(struct task_struct *p, bool group_dead)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_init(&p->tasks);
		list_del_init(&p->sibling);
	}
	list_del_init(&p->thread_group);
	list_del_init(&p->thread_node);
}

static void __exit_signal(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand_struct *sighand = tsk->sighand;

	spin_lock(&sighand->siglock);
	if (!group_dead) {
		// An exec waiting for the other threads to go is woken by the
		// last one.
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exec_task);
		if (tsk == sig->curr_target)
			sig->curr_target = list_entry(tsk->thread_node.next == &sig->thread_head
							      ? sig->thread_head.next
							      : tsk->thread_node.next,
						      struct task_struct, thread_node);
	}
	// The timers stay allocated; emptied queues leave them disarmed.
	posix_cpu_timers_exit(tsk);
	if (group_dead)
		posix_cpu_timers_exit_group(tsk);
	// The group keeps the usage of its threads that are gone; readers of
	// the group's usage see the thread either counted in the totals or
	// on the thread list, never both.
	write_seqcount_begin(&sig->stats_lock);
	account_dead_thread(tsk);
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);
	write_seqcount_end(&sig->stats_lock);
	// Queued entries hold pending-limit charges: give them back now.
	flush_sigqueue(&tsk->pending);
	struct tty_struct *tty = nullptr;
	if (group_dead) {
		flush_sigqueue(&sig->shared_pending);
		tty = sig->tty;
		sig->tty = nullptr;
	}
	tsk->sighand = nullptr;
	spin_unlock(&sighand->siglock);
	__cleanup_sighand(sighand);
	__atomic_fetch_and(&tsk->thread_info.flags, ~_TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	tty_kref_put(tty);
}

extern "C" void release_task(struct task_struct *p)
{
	unsigned long irqflags;
	struct task_struct *leader;
	struct pid *thread_pid;
	int zap_leader;
repeat:
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	write_lock_irqsave(&tasklist_lock, irqflags);
	BUG_ON(!list_empty(&p->ptraced));
	thread_pid = get_pid(p->thread_pid);
	__exit_signal(p);

	// A leader that outlived its threads as a zombie is reported now that
	// the last of them is gone.
	zap_leader = 0;
	leader = p->group_leader;
	if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
		zap_leader = do_notify_parent(leader, leader->exit_signal);
		if (zap_leader)
			leader->exit_state = EXIT_DEAD;
	}
	write_unlock_irqrestore(&tasklist_lock, irqflags);
	proc_flush_pid(thread_pid);
	put_pid(thread_pid);
	put_task_struct_rcu_user(p);

	p = leader;
	if (unlikely(zap_leader))
		goto repeat;
}

// ---- exit ----

extern "C" void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

static struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t)
		if (!(t->flags & PF_EXITING))
			return t;
	return nullptr;
}

static struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;

	if (likely(reaper != father))
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}
	// Killing a namespace's other processes comes with PID namespaces;
	// the initial namespace's init dying is a panic in do_exit.
	(void)dead;
	return father;
}

static struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
{
	struct task_struct *thread, *reaper;

	thread = find_alive_thread(father);
	if (thread)
		return thread;
	if (father->signal->has_child_subreaper) {
		unsigned int ns_level = task_pid(father)->level;
		for (reaper = father->real_parent; task_pid(reaper)->level == ns_level; reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

static void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
{
	if (unlikely(p->exit_state == EXIT_DEAD))
		return;
	p->exit_signal = SIGCHLD;
	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

static void forget_original_parent(struct task_struct *father, struct list_head *dead)
{
	struct task_struct *p, *t, *reaper;

	reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;
	reaper = find_new_reaper(father, reaper);
	list_for_each_entry(p, &father->children, sibling) {
		for_each_thread(p, t) {
			t->real_parent = reaper;
			BUG_ON((!t->ptrace) != (t->parent == father));
			if (likely(!t->ptrace))
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t, PIDTYPE_TGID);
		}
		// Children that stay in the dying process's own group need
		// nothing more.
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

extern "C" void exit_notify(struct task_struct *tsk, bool group_dead)
{
	unsigned long irqflags;
	bool autoreap;
	struct task_struct *p, *n;
	LIST_HEAD(dead);

	write_lock_irqsave(&tasklist_lock, irqflags);
	forget_original_parent(tsk, &dead);
	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	tsk->exit_state = EXIT_ZOMBIE;
	if (unlikely(tsk->ptrace)) {
		int sig = thread_group_leader(tsk) && thread_group_empty(tsk) &&
					  same_thread_group(tsk->parent, tsk->real_parent)
				  ? tsk->exit_signal
				  : SIGCHLD;
		autoreap = do_notify_parent(tsk, sig);
	} else if (thread_group_leader(tsk)) {
		// A leader with live threads stays a zombie without a word.
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_state = EXIT_DEAD;
		list_add(&tsk->ptrace_entry, &dead);
	}
	if (unlikely(tsk->signal->notify_count < 0))
		wake_up_process(tsk->signal->group_exec_task);
	write_unlock_irqrestore(&tasklist_lock, irqflags);

	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

// Leaves the address space: the task keeps running on its page tables
// lazily, with an object reference in active_mm, until it is switched out.
static void exit_mm(void)
{
	struct mm_struct *mm = current->mm;

	futex_exit_release(current);
	exit_mm_release(current, mm);
	if (!mm)
		return;
	sync_mm_rss(mm);
	// The group's largest resident set outlives the address space.
	account_exit_maxrss(current, mm);
	mmap_read_lock(mm);
	mmgrab(mm);
	task_lock(current);
	current->mm = nullptr;
	membarrier_update_current_mm(nullptr);
	mmap_read_unlock(mm);
	enter_lazy_tlb(mm, current);
	task_unlock(current);
	mmput(mm);
}

extern "C" void exit_signals(struct task_struct *tsk)
{
	unsigned long irqflags;
	if (thread_group_empty(tsk) || (tsk->signal->flags & SIGNAL_GROUP_EXIT)) {
		tsk->flags |= PF_EXITING;
		return;
	}
	spin_lock_irqsave(&tsk->sighand->siglock, irqflags);
	// From here on group-wide signals pick other threads: hand them the
	// pending ones this thread does not block, and leave a group stop.
	tsk->flags |= PF_EXITING;
	sigset_t unblocked;
	sigfillset(&unblocked);
	sigandnsets(&unblocked, &unblocked, &tsk->blocked);
	retarget_shared_pending(tsk, &unblocked);
	bool stop_done = (tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk);
	spin_unlock_irqrestore(&tsk->sighand->siglock, irqflags);
	if (unlikely(stop_done)) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(tsk, false, CLD_STOPPED);
		read_unlock(&tasklist_lock);
	}
}

extern "C" __noreturn void do_exit(long code)
{
	unsigned long irqflags;
	struct task_struct *tsk = current;
	bool group_dead;

	WARN_ON(irqs_disabled());
	spin_lock_irqsave(&tsk->sighand->siglock, irqflags);
	if (!--tsk->signal->quick_threads && !(tsk->signal->flags & SIGNAL_GROUP_EXIT)) {
		tsk->signal->flags = SIGNAL_GROUP_EXIT;
		tsk->signal->group_exit_code = (int)code;
		tsk->signal->group_stop_count = 0;
	}
	spin_unlock_irqrestore(&tsk->sighand->siglock, irqflags);

	exit_signals(tsk);

	group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead) {
		if (unlikely(tsk->tgid == 1 && task_active_pid_ns(tsk) == &init_pid_ns))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      tsk->signal->group_exit_code ?: (int)code);
		hrtimer_cancel(&tsk->signal->real_timer);
		exit_itimers(tsk);
	}
	tsk->exit_code = (int)code;

	exit_mm();
	exit_files(tsk);
	exit_fs(tsk);
	// A session leader's controlling terminal is hung up or signalled.
	if (group_dead)
		disassociate_ctty(1);
	exit_task_namespaces(tsk);
	task_work_run();
	exit_thread(tsk);

	exit_tasks_rcu_start();
	exit_notify(tsk, group_dead);
	exit_task_stack_account(tsk);

	exit_tasks_rcu_finish();
	preempt_disable();
	do_task_dead();
}

extern "C" __noreturn void do_group_exit(int exit_code)
{
	unsigned long irqflags;
	struct signal_struct *sig = current->signal;

	if (sig->flags & SIGNAL_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (sig->group_exec_task) {
		exit_code = 0;
	} else {
		struct sighand_struct *const sighand = current->sighand;

		spin_lock_irqsave(&sighand->siglock, irqflags);
		if (sig->flags & SIGNAL_GROUP_EXIT) {
			exit_code = sig->group_exit_code;
		} else if (sig->group_exec_task) {
			exit_code = 0;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			zap_other_threads(current);
		}
		spin_unlock_irqrestore(&sighand->siglock, irqflags);
	}
	do_exit(exit_code);
}

extern "C" __noreturn void make_task_dead(int signr)
{
	struct task_struct *tsk = current;
	unsigned int limit;

	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->pid))
		panic("Attempted to kill the idle task!");
	if (unlikely(irqs_disabled())) {
		pr_info("note: %s[%d] exited with irqs disabled\n", current->comm, task_pid_nr(current));
		local_irq_enable();
	}
	if (unlikely(preempt_count())) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", current->comm, task_pid_nr(current),
			preempt_count());
		preempt_count_sub(preempt_count());
	}
	limit = __atomic_load_n(&oops_limit, __ATOMIC_RELAXED);
	if (atomic_inc_return(&oops_count) >= (int)limit && limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", limit);
	if (unlikely(tsk->flags & PF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		futex_exit_recursive(tsk);
		tsk->exit_state = EXIT_DEAD;
		refcount_inc(&tsk->rcu_users);
		do_task_dead();
	}
	do_exit(signr);
}

// ---- wait ----

static struct pid *task_pid_type(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? task_pid(task) : task->signal->pids[type];
}

static bool eligible_pid(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid_type(p, wo->wo_type) == wo->wo_pid;
}

static int eligible_child(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	if (ptrace || (wo->wo_flags & __WALL))
		return 1;
	// A clone child signals its parent with something else than SIGCHLD.
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE))
		return 0;
	return 1;
}

static void wait_fill_info(struct wait_opts *wo, pid_t pid, int status, int cause)
{
	struct waitid_info *infop = wo->wo_info;
	if (!infop)
		return;
	infop->cause = cause;
	infop->status = status;
	infop->pid = pid;
	infop->uid = 0;	 // every task runs as root until credentials exist
}

static int wait_task_zombie(struct wait_opts *wo, struct task_struct *p)
{
	int state, status;
	pid_t pid = __task_pid_nr_ns(p, PIDTYPE_PID, task_active_pid_ns(current));

	if (!(wo->wo_flags & WEXITED))
		return 0;
	if (unlikely(wo->wo_flags & WNOWAIT)) {
		status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
		get_task_struct(p);
		read_unlock(&tasklist_lock);
		if (wo->wo_rusage)
			getrusage(p, RUSAGE_BOTH, (struct rusage *)wo->wo_rusage);
		put_task_struct(p);
		goto out_info;
	}
	state = EXIT_DEAD;
	{
		int expected = EXIT_ZOMBIE;
		if (!__atomic_compare_exchange_n(&p->exit_state, &expected, state, false, __ATOMIC_SEQ_CST,
						 __ATOMIC_SEQ_CST))
			return 0;
	}
	read_unlock(&tasklist_lock);
	// A child reaped by its real parent counts in that group's children
	// usage; a tracer's reap does not.
	if (same_thread_group(current, p->real_parent))
		account_reaped_child(p);
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, (struct rusage *)wo->wo_rusage);
	status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
	wo->wo_stat = status;
	release_task(p);
out_info:
	if ((status & 0x7f) == 0)
		wait_fill_info(wo, pid, status >> 8, CLD_EXITED);
	else
		wait_fill_info(wo, pid, status & 0x7f, (status & 0x80) ? CLD_DUMPED : CLD_KILLED);
	return pid;
}

static int wait_task_stopped(struct wait_opts *wo, int ptrace, struct task_struct *p)
{
	unsigned long irqflags;
	int exit_code, *p_code;
	pid_t pid;

	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	// Ptrace stops come with ptrace; a completed group stop is reported
	// through group_exit_code.
	if (ptrace || !(p->signal->flags & SIGNAL_STOP_STOPPED))
		return 0;
	p_code = &p->signal->group_exit_code;
	exit_code = 0;
	spin_lock_irqsave(&p->sighand->siglock, irqflags);
	if (*p_code) {
		exit_code = *p_code;
		if (!(wo->wo_flags & WNOWAIT))
			*p_code = 0;
	}
	spin_unlock_irqrestore(&p->sighand->siglock, irqflags);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	pid = __task_pid_nr_ns(p, PIDTYPE_PID, task_active_pid_ns(current));
	read_unlock(&tasklist_lock);
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, (struct rusage *)wo->wo_rusage);
	put_task_struct(p);
	if (!(wo->wo_flags & WNOWAIT))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	wait_fill_info(wo, pid, exit_code, CLD_STOPPED);
	return pid;
}

static int wait_task_continued(struct wait_opts *wo, struct task_struct *p)
{
	unsigned long irqflags;
	pid_t pid;

	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;
	spin_lock_irqsave(&p->sighand->siglock, irqflags);
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irqrestore(&p->sighand->siglock, irqflags);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	spin_unlock_irqrestore(&p->sighand->siglock, irqflags);

	pid = __task_pid_nr_ns(p, PIDTYPE_PID, task_active_pid_ns(current));
	get_task_struct(p);
	read_unlock(&tasklist_lock);
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, (struct rusage *)wo->wo_rusage);
	// The reference only keeps p readable while tasklist_lock is dropped;
	// keeping it would leak the task.
	put_task_struct(p);
	if (!wo->wo_info)
		wo->wo_stat = 0xffff;
	else
		wait_fill_info(wo, pid, SIGCONT, CLD_CONTINUED);
	return pid;
}

static int wait_consider_task(struct wait_opts *wo, int ptrace, struct task_struct *p)
{
	int exit_state = __atomic_load_n(&p->exit_state, __ATOMIC_RELAXED);
	int ret;

	if (unlikely(exit_state == EXIT_DEAD))
		return 0;
	ret = eligible_child(wo, ptrace, p);
	if (!ret)
		return ret;
	if (unlikely(exit_state == EXIT_TRACE)) {
		if (likely(!ptrace))
			wo->notask_error = 0;
		return 0;
	}
	if (exit_state == EXIT_ZOMBIE) {
		bool delay_group_leader = thread_group_leader(p) && !thread_group_empty(p);
		if (!delay_group_leader && (ptrace || !p->ptrace))
			return wait_task_zombie(wo, p);
		if (likely(!ptrace) || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}
	ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

static int do_wait_thread(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, 0, p);
		if (ret)
			return ret;
	}
	return 0;
}

static bool is_effectively_child(struct wait_opts *wo, bool ptrace, struct task_struct *target)
{
	struct task_struct *parent = !ptrace ? target->real_parent : target->parent;
	return current == parent || (!(wo->wo_flags & __WNOTHREAD) && same_thread_group(current, parent));
}

static int do_wait_pid(struct wait_opts *wo)
{
	struct task_struct *target = pid_task(wo->wo_pid, PIDTYPE_TGID);
	int retval;

	if (target && is_effectively_child(wo, false, target)) {
		retval = wait_consider_task(wo, 0, target);
		if (retval)
			return retval;
	}
	target = pid_task(wo->wo_pid, PIDTYPE_PID);
	if (target && target->ptrace && is_effectively_child(wo, true, target)) {
		retval = wait_consider_task(wo, 1, target);
		if (retval)
			return retval;
	}
	return 0;
}

static int child_wait_callback(struct wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	struct task_struct *p = (struct task_struct *)key;

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->priv != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

static long do_wait(struct wait_opts *wo)
{
	int retval;

	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.priv = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	for (;;) {
		wo->notask_error = -ECHILD;
		if ((wo->wo_type < PIDTYPE_MAX) && (!wo->wo_pid || !pid_task(wo->wo_pid, wo->wo_type))) {
			retval = wo->notask_error;
			break;
		}
		set_current_state(TASK_INTERRUPTIBLE);
		read_lock(&tasklist_lock);
		retval = 0;
		if (wo->wo_type == PIDTYPE_PID) {
			retval = do_wait_pid(wo);
		} else {
			struct task_struct *tsk = current;
			do {
				retval = do_wait_thread(wo, tsk);
				if (retval)
					break;
				if (wo->wo_flags & __WNOTHREAD)
					break;
				tsk = list_entry(tsk->thread_node.next == &tsk->signal->thread_head
							 ? tsk->signal->thread_head.next
							 : tsk->thread_node.next,
						 struct task_struct, thread_node);
			} while (tsk != current);
		}
		if (retval)
			break;	// the examination released tasklist_lock
		read_unlock(&tasklist_lock);
		retval = wo->notask_error;
		if (retval || (wo->wo_flags & WNOHANG))
			break;
		retval = -ERESTARTSYS;
		if (signal_pending_state(TASK_INTERRUPTIBLE, current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

static long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		pid = upid ? find_get_pid(upid) : get_task_pid(current, PIDTYPE_PGID);
		break;
	case P_PIDFD:
		// Process file descriptors come with the file layer.
		return -EBADF;
	default:
		return -EINVAL;
	}
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	return ret;
}

extern "C" long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	// -INT_MIN is not a process group.
	if (upid == INT_MIN)
		return -ESRCH;
	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr && put_user(wo.wo_stat, stat_addr))
		ret = -EFAULT;
	return ret;
}

// The wait status of one child as kernel_wait4 reports it, for kernel
// callers that started a user program.
extern "C" pid_t kernel_wait(pid_t pid, int *stat)
{
	struct wait_opts wo = {};
	long ret;

	wo.wo_type = PIDTYPE_PID;
	wo.wo_pid = find_get_pid(pid);
	wo.wo_flags = WEXITED;
	ret = do_wait(&wo);
	if (ret > 0 && wo.wo_stat)
		*stat = wo.wo_stat;
	put_pid(wo.wo_pid);
	return (pid_t)ret;
}

// ---- system calls ----


extern "C" long __x64_sys_exit(const struct pt_regs *regs)
{
	do_exit(exit_code_from_status((int)regs->di));
}

extern "C" long __x64_sys_exit_group(const struct pt_regs *regs)
{
	do_group_exit(exit_code_from_status((int)regs->di));
}

static long sys_wait4_common(pid_t upid, int __user *stat_addr, int options, void __user *ru)
{
	struct rusage r;
	long err = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);
	if (err > 0 && ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	return err;
}

extern "C" long __x64_sys_wait4(const struct pt_regs *regs)
{
	return sys_wait4_common((pid_t)regs->di, (int __user *)regs->si, (int)regs->dx, (void __user *)regs->r10);
}

// The first 28 bytes of the user's 128-byte siginfo: signo, errno, code,
// then pid, uid and status at 16, 20 and 24.
struct waitid_siginfo64 {
	int signo;
	int errno_;
	int code;
	int pad;
	int pid;
	unsigned int uid;
	int status;
};
static_assert(sizeof(struct waitid_siginfo64) == 28);
#define SIGINFO_SIZE 128

extern "C" long __x64_sys_waitid(const struct pt_regs *regs)
{
	int which = (int)regs->di;
	pid_t upid = (pid_t)regs->si;
	void __user *infop = (void __user *)regs->dx;
	int options = (int)regs->r10;
	void __user *ru = (void __user *)regs->r8;
	struct waitid_info info = {};
	struct rusage r;
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);
	int signo = 0;

	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(r)))
			return -EFAULT;
	}
	if (!infop)
		return err;
	if (!access_ok(infop, SIGINFO_SIZE))
		return -EFAULT;
	struct waitid_siginfo64 si = {signo, 0, info.cause, 0, info.pid, info.uid, info.status};
	// Only the six fields are stored: the padding word stays untouched.
	if (copy_to_user(infop, &si, 12) || copy_to_user((char __user *)infop + 16, &si.pid, 12))
		return -EFAULT;
	return err;
}

extern "C" long __ia32_sys_exit(const struct pt_regs *regs)
{
	do_exit(exit_code_from_status((int)regs->bx));
}

extern "C" long __ia32_sys_exit_group(const struct pt_regs *regs)
{
	do_group_exit(exit_code_from_status((int)regs->bx));
}

extern "C" long __ia32_sys_waitpid(const struct pt_regs *regs)
{
	return kernel_wait4((pid_t)regs->bx, (int __user *)(regs->cx & 0xffffffffUL), (int)regs->dx, nullptr);
}

// The barrier pairs with the waiter setting its state before it tests
// its condition, so either the waiter sees the condition or this sees it.
extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	int ret = 0;
	struct task_struct *task;

	rcu_read_lock();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}

// ---- oops limit and count ----

static struct ctl_table kern_exit_table[] = {
	{
		.procname = "oops_limit",
		.data = &oops_limit,
		.maxlen = sizeof(oops_limit),
		.mode = 0644,
		.proc_handler = proc_douintvec,
	},
	{},
};

static int __init kernel_exit_sysctls_init(void)
{
	register_sysctl("kernel", kern_exit_table);
	return 0;
}
late_initcall(kernel_exit_sysctls_init);

static ssize_t oops_count_show(struct kobject *kobj, struct kobj_attribute *attr, char *page)
{
	(void)kobj;
	(void)attr;
	return scnprintf(page, 4096, "%d\n", atomic_read(&oops_count));
}

static struct kobj_attribute oops_count_attr = {{"oops_count", 0444}, oops_count_show, nullptr};
static struct attribute *kernel_exit_attrs[] = {&oops_count_attr.attr, nullptr};
static const struct attribute_group kernel_exit_attr_group = {.attrs = kernel_exit_attrs};

// /sys/kernel/oops_count.
static int __init kernel_exit_sysfs_init(void)
{
	sysfs_create_group(kernel_kobj, &kernel_exit_attr_group);
	return 0;
}
late_initcall(kernel_exit_sysfs_init);
