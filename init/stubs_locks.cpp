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

// NMI watchdog: not running yet.
void touch_nmi_watchdog(void)
{
}

// Soft-lockup watchdog: not running yet.
void touch_softlockup_watchdog(void)
{
}

} // extern "C"
