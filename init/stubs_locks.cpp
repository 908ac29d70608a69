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

// Tasks: per-CPU kernel threads; none can be created yet.
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	(void)plug_thread;
	return -ENOSYS;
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

} // extern "C"
