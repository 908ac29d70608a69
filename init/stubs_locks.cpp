// Entry points of services that are not built yet, as the lock code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <orvek/config.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/nmi.h>
#include <orvek/smpboot.h>
#include <orvek/stop_machine.h>
#include <orvek/rcuwait.h>
#include <orvek/smp.h>
#include <orvek/topology.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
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
// Timers: the tick counter, advanced by the do-timer CPU's tick.
volatile unsigned long jiffies = INITIAL_JIFFIES;
// CPU hotplug: marks the boot CPU possible, present, online and active.
void boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();
	set_cpu_possible(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
}
// x86 SMP bring-up: nothing to disable until other processors can start.
void arch_disable_smp_support(void)
{
}
// Scheduler core: remote wake-ups; none are queued without it.
void sched_ttwu_pending(void *arg)
{
	(void)arg;
}
// Scheduler core: kicks an idle CPU.
void wake_up_if_idle(int cpu)
{
	(void)cpu;
}
// Tasks: the idle tasks of the other CPUs.
void idle_threads_init(void)
{
}
// CPU hotplug: the per-CPU hotplug threads.
void cpuhp_threads_init(void)
{
}
// CPU hotplug: brings up the other CPUs.
void bringup_nonboot_cpus(unsigned int max_cpus)
{
	(void)max_cpus;
}
// x86 SMP bring-up: the end of smp_init.
void smp_cpus_done(unsigned int max_cpus)
{
	(void)max_cpus;
}
// NUMA topology: one node until the node topology exists.
int cpu_to_node(int cpu)
{
	(void)cpu;
	return 0;
}
// NUMA topology: one node until the node topology exists.
unsigned int num_online_nodes(void)
{
	return 1;
}
// Tasks: wakes an rcuwait sleeper; none sleeps yet.
int rcuwait_wake_up(struct rcuwait *w)
{
	(void)w;
	return 0;
}
// Scheduler core: completions. Nothing waits on one yet.
void complete(struct completion *x)
{
	(void)x;
}
// Scheduler core: completions; waiting means sleeping.
void wait_for_completion(struct completion *x)
{
	(void)x;
	schedule();
}
// Scheduler core: completions.
bool completion_done(struct completion *x)
{
	(void)x;
	return false;
}
// Scheduler core: wait queues.
void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	(void)wq_head;
}
// Tasks: per-CPU kernel threads; none can be created yet.
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	(void)plug_thread;
	return -ENOSYS;
}
// Tasks: kernel thread parking.
void kthread_park(struct task_struct *k)
{
	(void)k;
}
// Tasks: kernel thread parking.
void kthread_unpark(struct task_struct *k)
{
	(void)k;
}
// Scheduler core: the stop-class task of a CPU.
void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	(void)cpu;
	(void)stop;
}
// CPU hotplug: no CPU can go online or offline yet.
void cpus_read_lock(void)
{
}
// CPU hotplug: no CPU can go online or offline yet.
void cpus_read_unlock(void)
{
}
// NMI watchdog: not running yet.
void touch_nmi_watchdog(void)
{
}
// Soft-lockup watchdog: not running yet.
void touch_softlockup_watchdog(void)
{
}
// CPU topology: the boot CPU is its own only sibling.
const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return cpumask_of(cpu);
}
// Scheduler core: priority boosting; nothing is scheduled by priority yet.
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	(void)p;
	(void)pi_task;
}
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
