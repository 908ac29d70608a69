// Entry points the task service calls in services not built yet, and its
// own entry points until kernel/kthread.cpp replaces them.
#include <orvek/errno.h>
#include <orvek/kthread.h>

extern "C" {
}

#include <orvek/cred.h>
#include <orvek/nsproxy.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/task.h>

extern "C" {
// Credentials (cred): shares the parent's credentials.
int copy_creds(struct task_struct *p, u64 clone_flags)
{
	(void)p;
	(void)clone_flags;
	return 0;
}
// Credentials (cred).
void exit_creds(struct task_struct *tsk)
{
	(void)tsk;
}
// Namespaces (cred): shares the parent's namespaces.
int copy_namespaces(u64 flags, struct task_struct *tsk)
{
	(void)flags;
	(void)tsk;
	return 0;
}
// Namespaces (cred).
void exit_task_namespaces(struct task_struct *tsk)
{
	(void)tsk;
}
// Address spaces: user references of an address space.
void mmget(struct mm_struct *mm)
{
	(void)mm;
}
// Address spaces: user references of an address space.
void mmput(struct mm_struct *mm)
{
	(void)mm;
}
// x86 entry: per-task architecture state released at exit.
void exit_thread(struct task_struct *tsk)
{
	(void)tsk;
}
}

#include <orvek/completion.h>
#include <orvek/panic.h>
#include <orvek/sched/signal.h>
#include <orvek/wait.h>

extern "C" {
// Scheduler core (sched): allowed CPUs; one CPU runs everything yet.
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	(void)p;
	(void)new_mask;
}
// Signals: temporary parent notification until signal delivery exists.
// It makes the reap decision (a parent that ignores SIGCHLD, or a
// detached child, reaps at once) and wakes the parent's waiters; sending
// the signal itself comes with the signal service, which replaces this.
bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct sighand_struct *psig = tsk->parent->sighand;
	bool autoreap = false;

	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN || (psig->action[SIGCHLD - 1].sa_flags & SA_NOCLDWAIT)))
		autoreap = true;
	__wake_up_parent(tsk, tsk->parent);
	return autoreap;
}
}

extern "C" {
}
