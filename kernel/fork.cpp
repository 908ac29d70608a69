// Entry points of the task creation service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/nsproxy.h>
#include <orvek/sched/task.h>

// Empty until the task creation service is built.
extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
}

// Empty until the task creation service is built.
extern "C" void fork_init(void)
{
}

// Empty until the task creation service is built, but for the caches of
// the services that already exist.
extern "C" void proc_caches_init(void)
{
	nsproxy_cache_init();
}

// Empty until the task creation service is built.
extern "C" void mm_cache_init(void)
{
}
