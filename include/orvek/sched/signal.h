// The thread group's shared record (signal_struct), the signal-handler
// table (sighand_struct) and the thread-group helpers. The signal service
// adds the delivery state; task creation and exit own what is here.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/pid.h>
#include <orvek/refcount.h>
#include <orvek/sched.h>
#include <orvek/rwlock.h>
#include <orvek/rwsem.h>
#include <orvek/mutex.h>
#include <orvek/seqlock.h>
#include <uapi/orvek/resource.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <orvek/hrtimer.h>
#include <orvek/posix-timers_types.h>

#include <orvek/signal_types.h>

#define SIGKILL 9
#define SIGSTOP 19
#define SIGCHLD 17
#define SA_NOCLDSTOP 0x00000001
#define SA_NOCLDWAIT 0x00000002
#define SS_DISABLE 2

#define SIG_DFL ((void __user *)0)
#define SIG_IGN ((void __user *)1)
#define SIG_ERR ((void __user *)-1)
// A kernel thread's handler for signals it accepts only from the kernel.
#define SIG_KTHREAD ((void __user *)2)
#define SIG_KTHREAD_KERNEL ((void __user *)3)

struct sighand_struct {
	spinlock_t siglock;	 // the signal lock of every task sharing the table
	refcount_t count;
	wait_queue_head_t signalfd_wqh;
	struct k_sigaction action[_NSIG];  // under siglock
};

// Set by the kernel on an action that forced signals made fatal; such an
// action cannot be changed.
#define SA_IMMUTABLE 0x00800000UL

// signal->flags
#define SIGNAL_CLD_MASK 0x00000030
#define SIGNAL_STOP_STOPPED 0x00000001
#define SIGNAL_STOP_CONTINUED 0x00000002
#define SIGNAL_GROUP_EXIT 0x00000004
#define SIGNAL_CLD_STOPPED 0x00000010
#define SIGNAL_CLD_CONTINUED 0x00000020
#define SIGNAL_UNKILLABLE 0x00000040

// Signals recorded for a fork in progress (group-wide signals sent while
// the child is being built reach it too).
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

struct tty_struct;

struct signal_struct {
	refcount_t sigcnt;
	atomic_t live;		// threads not yet past exit's group-dead test
	int nr_threads;		// under tasklist_lock
	int quick_threads;	// under siglock
	struct list_head thread_head;  // thread_node of each thread; tasklist_lock, RCU readers
	wait_queue_head_t wait_chldexit;  // wait(2) callers of the group
	struct task_struct *curr_target;
	struct sigpending shared_pending;
	struct hlist_head multiprocess;   // under siglock
	int group_exit_code;	// under siglock
	int notify_count;
	struct task_struct *group_exec_task;
	int group_stop_count;
	unsigned int flags;	// SIGNAL_*, under siglock
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct pid *pids[PIDTYPE_MAX];	// TGID, PGID and SID; PID slot unused
	unsigned long maxrss;
	short oom_score_adj;
	short oom_score_adj_min;

	// ---- exec update lock (futex: robust-list readers) ----
	// Held for writing while exec replaces the group's credentials and
	// memory; readers of another task's state (get_robust_list) hold it
	// for reading.
	struct rw_semaphore exec_update_lock;

	// ---- signals (signal) ----
	struct core_state *core_state;	// a core dump in progress; siglock

	// ---- POSIX timers, interval timers, CPU timers (timesys) ----
	unsigned int next_posix_timer_id;	// under hash_lock of the timer hash
	struct list_head posix_timers;		// under siglock
	struct hrtimer real_timer;		// ITIMER_REAL, function it_real_fn
	ktime_t it_real_incr;			// under siglock
	struct cpu_itimer it[2];		// ITIMER_PROF, ITIMER_VIRTUAL; siglock
	struct thread_group_cputimer cputimer;	// running totals while timers_active
	struct posix_cputimers posix_cputimers; // process timers; siglock

	// ---- resource usage, limits and sessions (sys) ----
	// Usage of the group's dead threads and of its reaped children. The
	// counters change under siglock inside stats_lock's write section, so
	// readers either retry on stats_lock or take siglock.
	seqcount_t stats_lock;
	u64 utime, stime;	    // dead threads' CPU time, ns
	u64 cutime, cstime;	    // reaped children's CPU time, ns
	u64 sum_sched_runtime;	    // dead threads' run time, ns
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long cmaxrss;	    // pages, largest of the reaped children
	struct prev_cputime prev_cputime;  // the group's adjusted split
	int leader;		    // the group leads its session; tasklist_lock
	// Under the group leader's task lock (alloc_lock).
	struct rlimit rlim[RLIM_NLIMITS];

	// ---- program loading (exec) ----
	// Held by an exec from its credential preparation to setup_new_exec,
	// so that ptrace attach cannot change the exec's credential decision.
	struct mutex cred_guard_mutex;

	// ---- controlling terminal (tty) ----
	struct tty_struct *tty;		// with a tty reference; under siglock
	struct pid *tty_old_pgrp;	// foreground group at the last hangup; under siglock
};

// Exit states (task->exit_state).
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
#define EXIT_TRACE (EXIT_ZOMBIE | EXIT_DEAD)

// Task flags used by creation and exit.
#define PF_EXITING 0x00000004
#define PF_POSTCOREDUMP 0x00000008
#define PF_WQ_WORKER PFL_WQ_WORKER
#define PF_FORKNOEXEC 0x00000040
#define PF_SUPERPRIV 0x00000100
#define PF_SIGNALED 0x00000400
#define PF_NPROC_EXCEEDED 0x00001000
#define PF_RANDOMIZE 0x00400000 // the address-space layout of this program is randomised
#define PF_NOFREEZE PFL_NOFREEZE
#define PF_NO_SETAFFINITY PFL_NO_SETAFFINITY

struct rusage;
struct core_state;

#ifndef RLIMIT_SIGPENDING
#define RLIMIT_SIGPENDING 11
#endif

__BEGIN_DECLS
// Guards the parent/child links, thread lists, the task list and the PID
// links; taken for writing with interrupts off.
extern rwlock_t tasklist_lock;
extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;

void __cleanup_sighand(struct sighand_struct *sighand);
struct sighand_struct *alloc_sighand_struct(void);
void do_group_exit(int exit_code) __noreturn;
__noreturn void do_exit(long code);
void exit_signals(struct task_struct *tsk);
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
// Notifies tsk's parent of its death; true when tsk should be reaped at
// once. Completed by the signal service.
bool do_notify_parent(struct task_struct *tsk, int sig);
// Tells the parent (or the tracer) that tsk stopped, continued or trapped;
// tasklist_lock held for reading.
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
// Whether the current task's process group has no member whose parent is
// in another group of the same session (its stops are discarded).
bool is_current_pgrp_orphaned(void);
// At exit (parent null) or reparenting: a process group that becomes
// orphaned with stopped members gets SIGHUP and SIGCONT. tasklist_lock held.
void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent);
long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru);
// The wait status of one exited child, for kernel callers that started it.
pid_t kernel_wait(pid_t pid, int *stat);
__END_DECLS

static inline bool thread_group_leader(const struct task_struct *p)
{
	return p->exit_signal >= 0;
}

static inline bool same_thread_group(const struct task_struct *p1, const struct task_struct *p2)
{
	return p1->signal == p2->signal;
}

static inline bool thread_group_empty(const struct task_struct *p)
{
	return list_is_singular(&p->signal->thread_head);
}

static inline int get_nr_threads(const struct task_struct *p)
{
	return p->signal->nr_threads;
}

#define for_each_thread(p, t) list_for_each_entry(t, &(p)->signal->thread_head, thread_node)

static inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

static inline struct pid *task_tgid(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_TGID];
}

static inline struct pid *task_pgrp(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_PGID];
}

static inline struct pid *task_session(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_SID];
}

static inline pid_t task_tgid_nr(const struct task_struct *tsk)
{
	return tsk->tgid;
}

// The task whose pid_links[type] is n.
static inline struct task_struct *task_of_pid_link(struct hlist_node *n, enum pid_type type)
{
	return (struct task_struct *)((char *)(n - type) - __builtin_offsetof(struct task_struct, pid_links));
}

// Every task on pid's list of type; under RCU or tasklist_lock.
#define do_each_pid_task(pid, type, task)                                                    \
	do {                                                                                 \
		if ((pid) != nullptr)                                                        \
			for (struct hlist_node *__n = (pid)->tasks[type].first;              \
			     __n && ((task) = task_of_pid_link(__n, type)); __n = __n->next) {
#define while_each_pid_task(pid, type, task) \
	}                                    \
	}                                    \
	while (0)

__BEGIN_DECLS
// The soft limit of resource limit (RLIMIT_*) of task's thread group,
// read without the task lock: a limit changes as one word.
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);
__END_DECLS
