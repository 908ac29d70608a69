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

extern "C" {

// Signals: none can be pending before tasks and signals exist.
int signal_pending_state(long state, struct task_struct *p)
{
	(void)state;
	(void)p;
	return 0;
}

// Timers: the tick counter, advanced by the do-timer CPU's tick.
volatile unsigned long jiffies = INITIAL_JIFFIES;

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

// Scheduler core: the stop-class task of a CPU.
void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	(void)cpu;
	(void)stop;
}

// NMI watchdog: not running yet.
void touch_nmi_watchdog(void)
{
}

// Soft-lockup watchdog: not running yet.
void touch_softlockup_watchdog(void)
{
}

// Scheduler core: priority boosting; nothing is scheduled by priority yet.
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	(void)p;
	(void)pi_task;
}

} // extern "C"
