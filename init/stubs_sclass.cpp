// Entry points that the scheduling classes and policy calls use and that
// other services provide; each is replaced when its service merges.
#include <orvek/cpumask.h>
#include <orvek/cpuset.h>
#include <orvek/sched.h>
#include <orvek/sched/topology.h>
#include <orvek/sched/signal.h>
#include <orvek/security.h>
#include <uapi/orvek/resource.h>

extern "C" {

// Control groups (cpusets): no cpuset changes root domains yet.
void cpuset_lock(void)
{
}

// Control groups (cpusets).
void cpuset_unlock(void)
{
}

// Security modules: their scheduling hooks are not built yet; no module
// refuses.
int security_task_setscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

// Security modules.
int security_task_getscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

// Security modules.
int security_task_setnice(struct task_struct *p, int nice)
{
	(void)p;
	(void)nice;
	return 0;
}


// x86 NMI backtrace (local APIC): the backtrace interrupt to one CPU is
// not wired yet; nothing is printed and false is returned.
bool trigger_single_cpu_backtrace(int cpu)
{
	(void)cpu;
	return false;
}

// x86 CPU topology (smp): no cache or cluster sharing is known yet, so
// every possible CPU counts as one package with one shared cache.
const struct cpumask *cpu_coregroup_mask(unsigned int cpu)
{
	(void)cpu;
	return cpu_possible_mask;
}

// x86 CPU topology (smp): as cpu_coregroup_mask.
const struct cpumask *cpu_clustergroup_mask(unsigned int cpu)
{
	(void)cpu;
	return cpu_possible_mask;
}

} // extern "C"
