// Entry points of the signal service, as the POSIX timers, interval
// timers and sleeps call them, until the signal service's own code
// replaces each one. None reports a delivery it did not make.
#include <orvek/errno.h>
#include <orvek/signal.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/sigevent.h>

extern "C" {
// Signals: a timer's preallocated queue entry (plain memory until the
// signal service charges and queues such entries).
struct sigqueue *sigqueue_alloc(void)
{
	struct sigqueue *q = (struct sigqueue *)kzalloc(sizeof(*q), GFP_KERNEL);

	if (q) {
		INIT_LIST_HEAD(&q->list);
		q->flags = SIGQUEUE_PREALLOC;
	}
	return q;
}
// Signals: frees a timer's entry (never queued before signals exist).
void sigqueue_free(struct sigqueue *q)
{
	kfree(q);
}
// Signals: queues a timer's entry; -1 "not queued" until delivery exists.
int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	(void)q;
	(void)pid;
	(void)type;
	return -1;
}
// Signals: sends a signal to a pid's tasks; -ESRCH "not delivered" until
// delivery exists.
int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid)
{
	(void)sig;
	(void)info;
	(void)pid;
	return -ESRCH;
}
// Signals: sends a signal to a process; -ESRCH "not delivered" until
// delivery exists.
int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	(void)sig;
	(void)info;
	(void)p;
	(void)type;
	return -ESRCH;
}
// Signals: the thread flag set by signal delivery.
bool signal_pending(struct task_struct *p)
{
	return (__atomic_load_n(&p->thread_info.flags, __ATOMIC_RELAXED) >> TIF_SIGNAL_PENDING) & 1;
}
// Signals: the restart of a call that must not be restarted.
long do_no_restart_syscall(struct restart_block *parm)
{
	(void)parm;
	return -EINTR;
}
}
