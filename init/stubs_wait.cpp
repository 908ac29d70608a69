// Entry points of services that are not built yet, as the freezer and the
// asynchronous calls reach them. Each is empty, or gives its service's
// "nothing there" answer, until that service is built and replaces it.
#include <orvek/freezer.h>
#include <orvek/sched.h>
#include <orvek/signal.h>

extern "C" {
// Signals: signal_wake_up_state marks a signal pending and wakes the task.
void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	(void)t;
	(void)state;
}
// Control groups: no cgroup freezer exists, so no group is freezing.
bool cgroup_freezing(struct task_struct *p)
{
	(void)p;
	return false;
}
}

#include <orvek/workqueue.h>

extern "C" {
// Workqueues (wq): queue_work_node queues work on a CPU of the node.
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)node;
	(void)wq;
	(void)work;
	return false;
}
// Workqueues (wq): the work item the current worker runs; no workers yet.
struct work_struct *current_work(void)
{
	return nullptr;
}
}
