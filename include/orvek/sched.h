// Tasks: the schedulable entities. The structure grows with the task and
// scheduler subsystems; so far it holds what the boot processor's initial
// task and the diagnostic reports need.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rbtree.h>
#include <orvek/spinlock.h>
#include <orvek/list.h>
#include <orvek/rcutree.h>
#include <orvek/types.h>
#include <arch/thread_info.h>
#include <arch/thread_struct.h>
#include <orvek/syscall_user_dispatch.h>

#define TASK_COMM_LEN 16

typedef int pid_t;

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
	struct syscall_user_dispatch syscall_dispatch;  // this task only
	struct wake_q_node wake_q; // set by the waker that queued the task
	// Priority inheritance (priority-inheritance mutexes).
	int prio;		   // effective priority: below 100 real-time, negative deadline class
	int normal_prio;	   // priority without boosting
	struct {
		u64 deadline;
	} dl;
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
};

struct pt_regs;
struct rt_mutex_waiter;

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

// Task flags (task_struct.flags).
#define PF_IDLE 0x00000002     // the idle task of a CPU
#define PF_MEMALLOC 0x00000800 // may dip into memory reserves

__BEGIN_DECLS
// Whether cpu runs its idle task with nothing queued.
int idle_cpu(int cpu);
// Gives up the CPU when a reschedule is due; returns whether it did.
int cond_resched(void);
__END_DECLS
#define THREAD_SIZE (16 * 1024)
#define PF_IO_WORKER 0x00000010
#define PF_KTHREAD 0x00200000

static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}

// ---- scheduler services used by the sleeping locks ----
#ifndef TASK_RUNNING
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#endif
#define TASK_WAKEKILL 0x0100
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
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
#define TASK_NOLOAD 0x0400
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)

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
// A voluntary rescheduling point; nonzero when it rescheduled.
int cond_resched(void);
// Marks t / this CPU as needing to reschedule.
void set_tsk_need_resched(struct task_struct *t);
void set_preempt_need_resched(void);
// Makes the task running on cpu reschedule soon, interrupting that CPU.
void resched_cpu(int cpu);
bool is_idle_task(const struct task_struct *p);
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
