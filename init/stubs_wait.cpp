// Entry points of services that are not built yet, as the wait queues and
// completions call them. Each is empty, or gives its service's "nothing
// there" answer, until that service is built and its own code replaces it.
#include <orvek/freezer.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/wait.h>

extern "C" {
// Control groups: no cgroup freezer exists, so no group is freezing.
bool cgroup_freezing(struct task_struct *p)
{
	(void)p;
	return false;
}
}
