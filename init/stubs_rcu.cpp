// Entry points of services that are not built yet, as the RCU code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
// They do nothing: the image runs on one CPU with interrupts off and no
// scheduler, so there is no other party to exclude, wake or preempt.
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/irq_work.h>
#include <orvek/jiffies.h>
#include <orvek/hrtimer.h>
#include <orvek/kthread.h>
#include <orvek/mm.h>
#include <orvek/ktime.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

extern "C" {

// Workqueues (tasks).
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	(void)fmt;
	(void)flags;
	(void)max_active;
	return nullptr;
}
// Workqueues (tasks).
void delayed_work_timer_fn(struct timer_list *t)
{
	(void)t;
}
// Workqueues (tasks).
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	(void)cpu;
	(void)wq;
	(void)dwork;
	(void)delay;
	return false;
}
// Workqueues (tasks).
bool flush_work(struct work_struct *work)
{
	(void)work;
	return false;
}
// Workqueues (tasks).
bool flush_delayed_work(struct delayed_work *dwork)
{
	(void)dwork;
	return false;
}
// Timekeeping's lock-free fast reader (timers): not built yet; reads 0.
u64 ktime_get_mono_fast_ns(void)
{
	return 0;
}
// Workqueues (tasks): no workqueue exists yet.
struct workqueue_struct *system_highpri_wq;
// Workqueues (tasks): kvfree_rcu's monitor, its only caller, runs once
// the scheduler does.
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	(void)wq;
	(void)rwork;
	return false;
}
// Workqueues (tasks).
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	(void)cpu;
	(void)wq;
	(void)dwork;
	(void)delay;
	return false;
}
// Wait queues (scheduler core): nothing sleeps yet.
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key)
{
	(void)wq_head;
	(void)mode;
	(void)nr;
	(void)key;
}
// Wait queues (scheduler core).
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	(void)wq_entry;
	(void)flags;
}
// Wait queues (scheduler core).
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	(void)wq_head;
	(void)wq_entry;
	(void)state;
	return 0;
}
// Wait queues (scheduler core).
void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	(void)wq_head;
	(void)wq_entry;
	(void)state;
}
// Wait queues (scheduler core).
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	(void)wq_head;
	(void)wq_entry;
}
// Scheduler core.
void set_tsk_need_resched(struct task_struct *t)
{
	(void)t;
}
// Scheduler core.
void set_preempt_need_resched(void)
{
}
// Scheduler core.
void resched_cpu(int cpu)
{
	(void)cpu;
}
// Scheduler core.
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	(void)p;
	(void)policy;
	(void)param;
	return -ENOSYS;
}
// Scheduler clock (timers): no clock runs yet.
u64 local_clock(void)
{
	return 0;
}
// Scheduler core: only the running task exists.
int task_on_rq_queued(struct task_struct *p)
{
	return p == current;
}
// Scheduler core: one CPU, so nothing can change p meanwhile.
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *t, void *arg), void *arg)
{
	return func(p, arg);
}
// Scheduler core: task and CPU dumps.
void sched_show_task(struct task_struct *p)
{
	(void)p;
}
// Scheduler core: task and CPU dumps.
void dump_cpu_task(int cpu)
{
	(void)cpu;
}
// Kernel threads (tasks): none can be created yet.
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[], ...)
{
	(void)threadfn;
	(void)data;
	(void)node;
	(void)namefmt;
	return (struct task_struct *)ERR_PTR(-EAGAIN);
}

// Scheduler core: nothing else can run yet, so there is never a reason
// to yield.
int cond_resched(void)
{
	return 0;
}
// Scheduler core: task states are not tracked yet; every task reads as
// running.
unsigned int task_state(const struct task_struct *tsk)
{
	(void)tsk;
	return 0;
}
} // extern "C"
