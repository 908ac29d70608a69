// Helpers shared by the files of the signal service only.
#pragma once

#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <orvek/bug.h>
#include <orvek/ptrace.h>
#include <orvek/stackdump.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/sched.h>
#include <orvek/sched/jobctl.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>

struct kmem_cache;
extern struct kmem_cache *sigqueue_cachep;

static inline void set_tsk_sigpending(struct task_struct *t)
{
	__atomic_fetch_or(&t->thread_info.flags, _TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

static inline void clear_tsk_sigpending(struct task_struct *t)
{
	__atomic_fetch_and(&t->thread_info.flags, ~_TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

static inline bool task_sigpending(const struct task_struct *t)
{
	return __atomic_load_n(&t->thread_info.flags, __ATOMIC_RELAXED) & _TIF_SIGNAL_PENDING;
}

static inline bool task_notify_signal(const struct task_struct *t)
{
	return __atomic_load_n(&t->thread_info.flags, __ATOMIC_RELAXED) & _TIF_SIGNAL_NOTIFY;
}

static inline pid_t task_tgid_nr_ns(struct task_struct *t, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(t, PIDTYPE_TGID, ns);
}

static inline pid_t task_pid_nr_ns(struct task_struct *t, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(t, PIDTYPE_PID, ns);
}

static inline pid_t task_pid_vnr(struct task_struct *t)
{
	return __task_pid_nr_ns(t, PIDTYPE_PID, nullptr);
}

static inline pid_t task_tgid_vnr(struct task_struct *t)
{
	return __task_pid_nr_ns(t, PIDTYPE_TGID, nullptr);
}

// A signal that kills t when it arrives: neither stopping nor ignored by
// default, and not handled.
static inline bool sig_fatal(struct task_struct *t, int sig)
{
	return !sig_in_mask(sig, SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK) &&
	       t->sighand->action[sig - 1].sa_handler == SIG_DFL;
}

__BEGIN_DECLS
void ptrace_trap_notify(struct task_struct *t);
int ptrace_stop_front(int exit_code, int why, unsigned long message, struct kernel_siginfo *info);
__END_DECLS

// Enters a stop state that ordinary wake-ups cannot clobber: the state is
// written under pi_lock, which every waker takes.
static inline void set_special_state(unsigned int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&current->pi_lock, flags);
	__atomic_store_n(&current->__state, state, __ATOMIC_RELAXED);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
}

static inline bool task_is_stopped_or_traced(const struct task_struct *t)
{
	return t->jobctl & (JOBCTL_STOPPED | JOBCTL_TRACED);
}

static inline unsigned long current_user_stack_pointer(void)
{
	return task_pt_regs(current)->sp;
}
