// Entry points of the workqueues service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/workqueue.h>

// Empty until the workqueues service is built.
extern "C" void workqueue_init_early(void)
{
}

// Empty until the workqueues service is built.
extern "C" void workqueue_init(void)
{
}

// Empty until the workqueues service is built: nothing is queued yet.
extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	return false;
}

struct workqueue_struct *system_wq;
