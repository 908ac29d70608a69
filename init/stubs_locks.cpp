// Placeholders for services that the lock code calls and that other work
// provides; each is removed when its owner's version lands.
#include <orvek/config.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/sched.h>
#include <orvek/preempt.h>

// Temporary: the image runs on the boot CPU only, so its preemption count
// is one word; the scheduler core's per-CPU count replaces it.
static int boot_cpu_preempt_count;

extern "C" {

// Scheduler core: the per-CPU preemption count.
int preempt_count(void)
{
	return READ_ONCE(boot_cpu_preempt_count);
}
// Scheduler core: the per-CPU preemption count.
void preempt_count_add(int val)
{
	boot_cpu_preempt_count += val;
	barrier();
}
// Scheduler core: the per-CPU preemption count.
void preempt_count_sub(int val)
{
	barrier();
	boot_cpu_preempt_count -= val;
}
// Scheduler core: reschedules when a reschedule is pending.
void preempt_schedule(void)
{
}
// Softirq core: nothing raises softirqs yet, so only the count drops.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}
// Per-CPU areas: until they are set up every CPU's offset is 0, the load
// copy of the per-CPU data.
unsigned long __per_cpu_offset[NR_CPUS];


// The sleeping locks' slow paths reach the scheduler below. Until it
// exists the image runs one task on one CPU: nothing else can release a
// contended lock, so a sleep would never end, and stops the machine.

// Scheduler core: the running task's state.
void set_current_state(long state)
{
	(void)state;
}
// Scheduler core: the running task's state.
void __set_current_state(long state)
{
	(void)state;
}
// Scheduler core: sleeps in the current state.
void schedule(void)
{
	panic("schedule: a task must sleep, but the scheduler core is not built yet");
}
// Scheduler core: sleeps in the current state with preemption disabled.
void schedule_preempt_disabled(void)
{
	schedule();
}
// Scheduler core and timers: sleeps for at most timeout jiffies.
long schedule_timeout(long timeout)
{
	(void)timeout;
	schedule();
	return 0;
}
// Scheduler core: no task sleeps yet, so none is woken.
int wake_up_process(struct task_struct *p)
{
	(void)p;
	return 0;
}
// Scheduler core: no task sleeps yet, so none is woken.
int wake_up_state(struct task_struct *p, unsigned int state)
{
	(void)p;
	(void)state;
	return 0;
}
// Scheduler core: wake queues.
void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	(void)head;
	(void)task;
}
// Scheduler core: wake queues.
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	(void)head;
	(void)task;
}
// Scheduler core: wake queues.
void wake_up_q(struct wake_q_head *head)
{
	(void)head;
}
// Signals: none can be pending before tasks and signals exist.
int signal_pending_state(long state, struct task_struct *p)
{
	(void)state;
	(void)p;
	return 0;
}
// Scheduler core: no reschedule can be pending without it.
bool need_resched(void)
{
	return false;
}
// Scheduler core: with one CPU only the current task is on a CPU.
bool task_on_cpu(const struct task_struct *p)
{
	return p == current;
}
// Scheduler core: the CPU a task last ran on.
unsigned int task_cpu(const struct task_struct *p)
{
	(void)p;
	return 0;
}
// Tasks: reference counts of task descriptors.
void get_task_struct(struct task_struct *p)
{
	(void)p;
}
// Tasks: reference counts of task descriptors.
void put_task_struct(struct task_struct *p)
{
	(void)p;
}
// Scheduler core: no task is real-time before it exists.
bool rt_task(const struct task_struct *p)
{
	(void)p;
	return false;
}
// Clock core: the scheduler clock does not run yet.
u64 sched_clock(void)
{
	return 0;
}
// Timers: the tick counter; no tick runs yet, so it keeps its start value.
volatile unsigned long jiffies = INITIAL_JIFFIES;
// RCU: read-side sections; nothing waits for a grace period yet.
void __rcu_read_lock(void)
{
}
// RCU: read-side sections; nothing waits for a grace period yet.
void __rcu_read_unlock(void)
{
}
// RCU: before the scheduler runs, a grace period has passed at once.
void synchronize_rcu(void)
{
}
// Start routine: the boot stage.
enum system_states system_state;
// Scheduler core: voluntary preemption point.
void might_resched(void)
{
}
// Scheduler core: I/O-wait accounting around a sleep.
int io_schedule_prepare(void)
{
	return 0;
}
// Scheduler core: I/O-wait accounting around a sleep.
void io_schedule_finish(int token)
{
	(void)token;
}

} // extern "C"
