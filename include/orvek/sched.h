// Tasks: the schedulable entities. The structure grows with the task and
// scheduler subsystems; so far it holds what the boot processor's initial
// task and the diagnostic reports need.
#pragma once

#include <orvek/task_io_accounting.h>
#include <orvek/compiler.h>
#include <orvek/rbtree.h>
#include <orvek/spinlock.h>
#include <orvek/list.h>
#include <orvek/plist.h>
#include <orvek/rcutree.h>
#include <orvek/types.h>
#include <orvek/pid.h>
#include <orvek/refcount.h>
#include <arch/thread_info.h>
#include <arch/thread_struct.h>
#include <orvek/syscall_user_dispatch.h>
#include <orvek/config.h>
#include <orvek/smp.h>
#include <orvek/sched/entity.h>
#include <orvek/mm_types_task.h>
#include <orvek/mutex.h>
#include <orvek/signal_types.h>
#include <orvek/posix-timers_types.h>

#define TASK_COMM_LEN 16

typedef int pid_t;
struct mm_struct;
struct vm_struct;
struct signal_struct;
struct sighand_struct;
struct completion;
struct robust_list_head;
struct compat_robust_list_head;
struct futex_pi_state;
struct rseq;

// Link of a task in a wake queue; next is null while it is in none.
struct wake_q_node {
	struct wake_q_node *next;
};

struct task_struct {
	void *stack;		   // the base of the task's kernel stack
	pid_t pid;		   // global process number
	char comm[TASK_COMM_LEN];  // command name, NUL-terminated
	struct thread_info thread_info;  // flags the entry and exit paths test
	struct thread_struct thread;	 // architecture state: TLS, segment bases
	unsigned int ptrace;		 // PT_* bits of the tracer relation
	unsigned int flags;		 // PF_* bits
	// ---- scheduler (sched): run-queue membership, priorities, classes ----
	// Written by the task itself before it sleeps and by its waker under
	// pi_lock; read once per schedule (READ_ONCE / WRITE_ONCE).
	unsigned int __state;
	// 1 from the pick until the switch-out completed; cleared with release
	// ordering in finish_task_switch, read with acquire by the waker.
	int on_cpu;
	struct __call_single_node wake_entry;  // a remote CPU's wake list
	unsigned int wakee_flips;		// wake-up CPU selection, pi_lock
	unsigned long wakee_flip_decay_ts;
	struct task_struct *last_wakee;
	int recent_used_cpu;
	int wake_cpu;  // start of CPU selection; written with thread_info.cpu
	int on_rq;     // 0, ONRQ_QUEUED or ONRQ_MIGRATING; rq lock
	int static_prio;	    // 120 + nice; pi_lock and rq lock
	unsigned int rt_priority;  // 0..99 as user space gives it
	struct sched_entity se;	    // rq lock
	struct sched_rt_entity rt;  // rq lock
	const struct sched_class *sched_class;	// pi_lock and rq lock
	struct task_group *sched_task_group;
	struct hlist_head preempt_notifiers;  // changed by the task only
	unsigned int policy;		      // SCHED_*; pi_lock and rq lock
	int nr_cpus_allowed;
	const struct cpumask *cpus_ptr;	 // &cpus_mask unless migration is disabled
	struct task_cpumask cpus_mask;	 // read as a struct cpumask (task_cpus_mask)
	unsigned short migration_disabled;
	unsigned short migration_flags;
	struct sched_info sched_info;  // rq lock
	// Bits written under the rq lock (the first four) or by the waker
	// under pi_lock (sched_remote_wakeup); in_iowait by the task itself.
	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_task_hot : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned in_iowait : 1;
	unsigned long nvcsw;   // voluntary switches; the task's own CPU
	unsigned long nivcsw;  // involuntary switches
	// CPU time: ticks charged by the accounting of the task's own CPU.
	u64 utime;
	u64 stime;
	u64 gtime;
	struct prev_cputime prev_cputime;
	// ---- end of the scheduler block ----
	struct syscall_user_dispatch syscall_dispatch;  // this task only
	struct wake_q_node wake_q; // set by the waker that queued the task
	// Priority inheritance (priority-inheritance mutexes).
	int prio;		   // effective priority: below 100 real-time, negative deadline class
	int normal_prio;	   // priority without boosting
	struct sched_dl_entity dl;  // pi_lock and rq lock
	raw_spinlock_t pi_lock;
	struct rb_root_cached pi_waiters __guarded_by(pi_lock);	     // top waiter of each lock owned
	struct rt_mutex_waiter *pi_blocked_on __guarded_by(pi_lock); // the lock this task waits for

	// Preemptible RCU readers: changed only by the task itself, or under
	// the leaf lock of rcu_blocked_node while it is queued there.
	int rcu_read_lock_nesting;
	union rcu_special rcu_read_unlock_special;
	struct list_head rcu_node_entry;
	struct rcu_node *rcu_blocked_node;
	// Tasks RCU: sampled and cleared by the tasks-RCU grace-period scan.
	unsigned long rcu_tasks_nvcsw;
	u8 rcu_tasks_holdout;
	u8 rcu_tasks_idx;
	int rcu_tasks_idle_cpu;
	struct list_head rcu_tasks_holdout_list;
	// Tasks trace RCU: the reader nesting is changed only by the task;
	// trc_reader_special through rcu_trc_cmpxchg_need_qs.
	int trc_reader_nesting;
	int trc_ipi_to_cpu;
	union rcu_special trc_reader_special;
	struct list_head trc_holdout_list;
	struct list_head trc_blkd_node;
	int trc_blkd_cpu;

	// credentials and namespaces
	// The tracer's credentials saved at attach, with a reference; null
	// when untraced. Read under RCU.
	const struct cred *ptracer_cred;
	// Objective (real_cred) and subjective (cred) credentials, each with a
	// reference. RCU-published; written only by the task itself, by fork
	// before the child runs and by the final free.
	const struct cred *real_cred;
	const struct cred *cred;
	struct key *cached_requested_key;
	// Shared namespace set, with a reference; null once the task has left
	// its namespaces at exit. Guarded by alloc_lock (the task lock); the
	// task reads its own without it.
	struct nsproxy *nsproxy __guarded_by(alloc_lock);
	// task work, freezer, user-return notifiers
	// Pushed lock-free by any context, detached by the task itself; the
	// address of a static sentinel once the task ran its exit-time work.
	struct callback_head *task_works;

	// ---- task creation, exit and identity (tasks) ----
	refcount_t usage;		// the last put frees the descriptor
	union {
		refcount_t rcu_users;	// reaping and the final switch each drop one
		struct rcu_head rcu;	// used once rcu_users is zero
	};
	struct vm_struct *stack_vm_area;
	refcount_t stack_refcount;	// the stack is freed at zero
	pid_t tgid;
	// Exit state and signals, under tasklist_lock once the task is visible.
	int exit_state;
	int exit_code;
	int exit_signal;		// -1 for a thread that is not a group leader
	int pdeath_signal;
	unsigned long jobctl;
	unsigned int personality;
	// Family links: under tasklist_lock held for writing; real_parent and
	// the lists may be read under RCU.
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct list_head children;
	struct list_head sibling;
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry;
	struct pid *thread_pid;
	struct hlist_node pid_links[PIDTYPE_MAX];
	struct list_head thread_group;
	struct list_head thread_node;
	struct list_head tasks;		// thread-group leaders, headed by init_task
	struct completion *vfork_done;
	int __user *set_child_tid;
	int __user *clear_child_tid;
	void *worker_private;		// struct kthread of a kernel thread
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	struct signal_struct *signal;	// shared by the thread group
	struct sighand_struct *sighand; // changed under siglock
	u64 start_time;			// monotonic ns at creation
	u64 start_boottime;		// boot-time ns at creation
	u64 parent_exec_id;
	u64 self_exec_id;
	spinlock_t alloc_lock;		// the task lock: mm, comm and the like
	int pref_node_fork;		// kthreadd's node for the next child
	unsigned long stack_canary;
	// ---- address spaces and page faults (mm) ----
	// Written only by the task itself.
	struct task_rss_stat rss_stat;	// resident-counter deltas for its own mm
	unsigned long min_flt;		// faults without I/O
	unsigned long maj_flt;		// faults that needed I/O or a retry
	unsigned in_user_fault : 1;	// a user fault is being handled
	unsigned in_lru_fault : 1;	// the fault is an ordinary access (reclaim hint)
	unsigned memcg_in_oom : 1;	// a memory-cgroup OOM waits for the fault's end
	int pagefault_disabled;		// nesting of pagefault_disable
	// ---- end of the address-space block ----

	// ---- futexes and restartable sequences (futex) ----
	// Robust-list heads registered by the task itself; cleared by the
	// exit and exec cleanup.
	struct robust_list_head __user *robust_list;
	struct compat_robust_list_head __user *compat_robust_list;
	struct list_head pi_state_list;		// PI states owned; pi_lock
	struct futex_pi_state *pi_state_cache;	// the task's own spare
	// Held across the exit cleanup; PI lockers that find the task
	// exiting wait on it.
	struct mutex futex_exit_mutex;
	unsigned int futex_state;	// FUTEX_STATE_*; written under pi_lock
	struct rseq __user *rseq;	// registered area; the task itself
	u32 rseq_sig;
	// RSEQ_EVENT_* bits: set by the scheduler and signal delivery with
	// atomic bit operations, read and cleared by the task with
	// preemption disabled.
	unsigned long rseq_event_mask;

	// ---- scheduling classes, balancing and affinity (sclass) ----
	// Priority-inheritance donor in force: written under pi_lock and the
	// rq lock, read under either.
	struct task_struct *pi_top_task;
	struct plist_node pushable_tasks;   // rq->rt.pushable_tasks; rq lock
	struct rb_node pushable_dl_tasks;   // rq->dl pushable tree; rq lock
	struct set_affinity_pending *migration_pending;	 // pi_lock
	unsigned long timer_slack_ns;	      // 0 for real-time and deadline tasks
	unsigned long default_timer_slack_ns;

	// ---- process settings (sys) ----
	unsigned long atomic_flags;	// PFA_* bits, atomic bit operations

	// ---- signals (signal): pending queue, masks, alternate stack ----
	struct sigpending pending;	// private queue; sighand->siglock
	// Under siglock; the task itself reads its own without the lock.
	sigset_t blocked;
	sigset_t real_blocked;		// saved by sigtimedwait while it sleeps; siglock
	sigset_t saved_sigmask;		// put back on the way out when restore_sigmask
	bool restore_sigmask;		// this task only
	// The alternate signal stack: this task only.
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	struct restart_block restart_block;  // this task only
	struct kernel_siginfo *last_siginfo; // record of the current ptrace stop; siglock
	unsigned long ptrace_message;

	// ---- CPU-time timers (timesys) ----
	struct posix_cputimers posix_cputimers;	   // thread timers; the process's siglock
	struct posix_cputimers_work posix_cputimers_work;

	// ---- open files, root and working directory (vfs) ----
	struct fs_struct *fs __guarded_by(alloc_lock);		// root and pwd
	struct files_struct *files __guarded_by(alloc_lock);	// descriptor table
	struct task_io_accounting ioac;	// written by the task itself
	// ---- end of the vfs block ----

	// ---- program loading (exec) ----
	// Set by the task itself while an execve runs, so that security
	// checks can tell an exec-time open.
	unsigned in_execve : 1;

	// ---- event files (fdkinds) ----
	// Set by the task itself while one of its eventfd operations runs the
	// waiters' wake-up callbacks.
	unsigned in_eventfd : 1;
	// ---- path walks (procmaps) ----
	// The walk whose link this task is following, for nd_jump_link;
	// set and read by the task itself only.
	struct nameidata *nameidata;
};

struct pt_regs;
struct rt_mutex_waiter;
struct cpumask;

static inline void task_lock(struct task_struct *p) __acquires(p->alloc_lock) __no_thread_safety_analysis
{
	spin_lock(&p->alloc_lock);
}

static inline void task_unlock(struct task_struct *p) __releases(p->alloc_lock) __no_thread_safety_analysis
{
	spin_unlock(&p->alloc_lock);
}

__BEGIN_DECLS
// Task services of the task and scheduler subsystems, used by code that
// inspects other tasks.
// Pins the task's kernel stack; null when it is already gone.
void *try_get_task_stack(struct task_struct *tsk);
void put_task_stack(struct task_struct *tsk);
// The user register frame at the top of the task's kernel stack.
struct pt_regs *task_pt_regs(struct task_struct *tsk);
// The task's scheduling state (0 running).
unsigned int task_state(const struct task_struct *tsk);
// Waits until tsk is off its processor in match_state; returns its
// context-switch count (never 0), or 0 when it left that state.
unsigned long wait_task_inactive(struct task_struct *tsk, unsigned int match_state);
// Whether tsk is inside a 32-bit compatibility system call.
bool task_in_compat_syscall(struct task_struct *tsk);
// The boot processor's initial task, which becomes its idle task.
extern struct task_struct init_task;
extern char init_thread_union[];
struct task_struct *get_current(void);
// Sleeps in I/O wait for at most timeout ticks; returns the ticks left.
long io_schedule_timeout(long timeout);
__END_DECLS

#define current get_current()

// Task flags (task_struct.flags). The scheduler's PFL_ names below are
// the same bits; each value is defined once.
#define PF_IDLE PFL_IDLE       // the idle task of a CPU
#define PF_MEMALLOC 0x00000800 // may dip into memory reserves

__BEGIN_DECLS
// Sets p's nice value (-20..19).
void set_user_nice(struct task_struct *p, long nice);
// Renames tsk.
void set_task_comm(struct task_struct *tsk, const char *from);
long schedule_timeout_interruptible(long timeout);
// Whether cpu runs its idle task with nothing queued.
int idle_cpu(int cpu);
// Gives up the CPU when a reschedule is due; returns whether it did.
int cond_resched(void);
__END_DECLS
#define THREAD_SIZE (16 * 1024)
#define PF_IO_WORKER PFL_IO_WORKER
#define PF_KTHREAD PFL_KTHREAD

static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}

// ---- scheduler services used by the sleeping locks ----
#include <orvek/task_state.h>
#define MAX_SCHEDULE_TIMEOUT __LONG_MAX__

// Tasks to wake once the caller's locks are dropped. An empty queue's
// first is the tail marker WAKE_Q_TAIL.
#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};
#define DEFINE_WAKE_Q(name) struct wake_q_head name = {WAKE_Q_TAIL, &name.first}

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(struct wake_q_head *head)
{
	return head->first == WAKE_Q_TAIL;
}

__BEGIN_DECLS
// The running task's state, with a full barrier after the store
// (set_current_state) or without (__set_current_state).
void set_current_state(long state);
void __set_current_state(long state);
// Sleeps in the current state; the _preempt_disabled form is entered and
// left with preemption disabled once.
void schedule(void);
bool is_idle_task(const struct task_struct *p);
// Whether addr lies in the scheduler's or the locking primitives' own code.
bool in_sched_functions(unsigned long addr);
// Ends the current task after an oops.
__noreturn void make_task_dead(int signr);
// Sets p's allowed CPUs; p is off its CPU and pi_lock is held.
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
void schedule_preempt_disabled(void);
long schedule_timeout(long timeout);
// The scheduler's share of every CPU's tick.
void scheduler_tick(void);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
void wake_up_q(struct wake_q_head *head);
// Whether a signal ends a sleep in state (any signal for interruptible
// sleeps, only a fatal one for killable ones).
int signal_pending_state(long state, struct task_struct *p);
// Whether the current CPU has a reschedule pending.
bool need_resched(void);
// Whether p is running on a CPU now, and which CPU it last ran on.
bool task_on_cpu(const struct task_struct *p);
unsigned int task_cpu(const struct task_struct *p);
void get_task_struct(struct task_struct *p);
void put_task_struct(struct task_struct *p);
// Mark the current task as waiting for I/O around a sleep.
int io_schedule_prepare(void);
void io_schedule_finish(int token);
// Whether p is a real-time task (scheduling priority below 100).
bool rt_task(const struct task_struct *p);
// Nanoseconds of this CPU's scheduler clock.
u64 sched_clock(void);
// Sets p's effective priority from pi_task (the task of its top
// priority-inheritance waiter) or back to its own with a null pi_task.
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task);
// Voluntary preemption point of sleeping-lock entries.
void might_resched(void);
__END_DECLS

#define might_sleep() might_resched()

// Idle sleeps are not counted as load.


#define SCHED_FIFO 1
#define HK_TYPE_RCU 1

// Every thread of every process, inside an RCU read-side section.
#define for_each_process_thread(p, t)                                   \
	for ((p) = &init_task; ((p) = next_task(p)) != &init_task;)     \
		for ((t) = (p); (t); (t) = next_thread(t))
// Host-test builds may also see the C library's identical definition.
#ifndef _BITS_TYPES_STRUCT_SCHED_PARAM
#define _BITS_TYPES_STRUCT_SCHED_PARAM 1
struct sched_param {
	int sched_priority;
};
#endif

__BEGIN_DECLS
// Sleeps in the idle state (not counted as load) for at most timeout
// jiffies; returns the jiffies left.
long schedule_timeout_idle(long timeout);
long schedule_timeout_uninterruptible(long timeout);
// Marks t / this CPU as needing to reschedule.
void set_tsk_need_resched(struct task_struct *t);
void set_preempt_need_resched(void);
// Makes the task running on cpu reschedule soon, interrupting that CPU.
void resched_cpu(int cpu);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
// Nanoseconds of this CPU's scheduler clock.
u64 local_clock(void);
// Whether p is queued on a run queue.
int task_on_rq_queued(struct task_struct *p);
// Calls func(p, arg) with p held stable by its scheduler locks.
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *t, void *arg), void *arg);
// Prints p's state line and stack; prints what cpu is running.
void sched_show_task(struct task_struct *p);
void dump_cpu_task(int cpu);
// Whether t runs on its CPU now.
bool task_curr(const struct task_struct *t);
// The task running on cpu, read under its run-queue lock and followed by
// a full barrier; may be null early in boot.
struct task_struct *cpu_curr_snapshot(int cpu);
// Voluntary context switches of t so far.
unsigned long task_nvcsw(const struct task_struct *t);
// Restricts t to the housekeeping CPUs of type (HK_TYPE_RCU) when CPU
// isolation is configured.
void housekeeping_affine(struct task_struct *t, int type);
// Task list: the next process after p (init_task ends the walk), the
// next thread of t's process (null at the end).
struct task_struct *next_task(struct task_struct *p);
struct task_struct *next_thread(struct task_struct *t);
__END_DECLS

// ---- scheduler core: states, flags and entry points ----
#include <orvek/sched/prio.h>


// Task flags the scheduler tests (task_struct.flags).
#define PFL_VCPU 0x00000001
#define PFL_IDLE 0x00000002
#define PFL_IO_WORKER 0x00000010
#define PFL_WQ_WORKER 0x00000020
#define PFL_NOFREEZE 0x00008000
#define PFL_KTHREAD 0x00200000
#define PFL_NO_SETAFFINITY 0x04000000

// Thread-flag bits (thread_info.flags), changed by atomic bit operations.
#define TF_NOTIFY_RESUME 1
#define TF_SIGPENDING 2
#define TF_NEED_RESCHED 3
#define TF_NOTIFY_SIGNAL 17
#define TF_POLLING 21

// task_struct.on_rq
#define ONRQ_QUEUED 1
#define ONRQ_MIGRATING 2

// Wake flags (select_task_rq, check_preempt_curr).
#define WKF_EXEC 0x02
#define WKF_FORK 0x04
#define WKF_TTWU 0x08
#define WKF_SYNC 0x10
#define WKF_MIGRATED 0x20

// The lowest word of every task's kernel stack.
#define STACK_END_MAGIC 0x57AC6E9Du

struct kernel_clone_args;
struct rwlock;
struct wait_queue_entry;
struct cpumask;

__BEGIN_DECLS
// Task creation and exit (called by fork and exit).
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs);
void sched_post_fork(struct task_struct *p);
void wake_up_new_task(struct task_struct *p);
__noreturn void do_task_dead(void);
// Makes idle the idle task of cpu ("swapper/<cpu>").
void init_idle(struct task_struct *idle, int cpu);
// The last call of every CPU's start path; runs the idle loop for ever.
__noreturn void cpu_startup_entry(int state);
void schedule_idle(void);

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int default_wake_function(struct wait_queue_entry *curr, unsigned int mode, int wake_flags, void *key);
void kick_process(struct task_struct *p);
void wake_up_nohz_cpu(int cpu);
// Voluntary points that drop a lock around a reschedule; 1 when dropped.
int __cond_resched(void);
int __cond_resched_lock(spinlock_t *lock);
int __cond_resched_rwlock_read(struct rwlock *lock);
int __cond_resched_rwlock_write(struct rwlock *lock);
void yield(void);
int yield_to(struct task_struct *p, bool preempt);
void io_schedule(void);
bool preempt_model_none(void);
bool preempt_model_voluntary(void);
bool preempt_model_full(void);
void preempt_notifier_register(struct preempt_notifier *notifier);
void preempt_notifier_unregister(struct preempt_notifier *notifier);
void preempt_notifier_inc(void);
void preempt_notifier_dec(void);

// CPU-time accounting (called by the tick).
void account_process_tick(struct task_struct *p, int user_tick);
void account_idle_ticks(unsigned long ticks);
void calc_global_load(void);
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
u64 task_sched_runtime(struct task_struct *p);

// Scheduler clock.
u64 sched_clock_cpu(int cpu);
u64 running_clock(void);
int sched_clock_stable(void);
void sched_clock_tick(void);
void sched_clock_tick_stable(void);
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(void);
void clear_sched_clock_stable(void);

// Queries.
struct task_struct *idle_task(int cpu);
struct task_struct *curr_task(int cpu);
int available_idle_cpu(int cpu);
bool single_task_running(void);
unsigned int nr_running(void);
u64 nr_context_switches(void);
unsigned int nr_iowait(void);
int nr_iowait_cpu(int cpu);

extern int scheduler_running;
extern unsigned long avenrun[3];
__END_DECLS

static inline unsigned int task_state_index_raw(const struct task_struct *p)
{
	return __atomic_load_n(&p->__state, __ATOMIC_RELAXED);
}
static inline int task_nice(const struct task_struct *p)
{
	return p->static_prio - DEFAULT_PRIO;
}
static inline int task_on_rq_migrating(const struct task_struct *p)
{
	return __atomic_load_n(&p->on_rq, __ATOMIC_RELAXED) == ONRQ_MIGRATING;
}

__BEGIN_DECLS
// Gives p's new session its own automatic scheduling group.
void sched_autogroup_create_attach(struct task_struct *p);
__END_DECLS
