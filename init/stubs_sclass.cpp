// Entry points that the scheduling classes and policy calls use and that
// other services provide; each is replaced when its service merges.
#include <orvek/cpuset.h>
#include <orvek/sched.h>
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

} // extern "C"
