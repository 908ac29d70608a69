// Empty entry points of services the interrupt core calls before their
// owners provide them; each goes when the real one merges. The image runs
// on the boot CPU alone, without scheduler, tick or CPU hotplug.
#include <orvek/context_tracking.h>
#include <orvek/cpuhotplug.h>
#include <orvek/interrupt.h>
#include <orvek/kthread.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/tick.h>
#include <orvek/wait_bit.h>

extern "C" {

// Scheduler core: wait-variable queues; nobody sleeps on one yet.
void wake_up_var(void *var)
{
	(void)var;
}
// Scheduler core: whether a CPU is idle.
int idle_cpu(int cpu)
{
	(void)cpu;
	return 0;
}
// Kernel threads (tasks): parking requests.
bool __kthread_should_park(struct task_struct *k)
{
	(void)k;
	return false;
}
// Tick scheduling: tick catch-up on interrupt entry from idle.
void tick_irq_enter(void)
{
}
// Tick scheduling: next-event recomputation on interrupt exit in idle.
void tick_nohz_irq_exit(void)
{
}
// x86 interrupt stacks (entry): temporary, softirqs started from task
// context run on the current stack until the per-CPU hardirq stacks exist.
void do_softirq_own_stack(void)
{
	__do_softirq();
}

} // extern "C"
