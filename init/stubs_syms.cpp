// Entry points of services that are not built yet, as the symbol, static
// key and stack trace code calls them. Each gives its service's answer for
// a system without that service, until the service's own code replaces it.
#include <orvek/sched.h>
#include <orvek/spinlock.h>

// Task creation and exit: until tasks can exit, no kernel stack is ever
// freed, so every task's stack can be pinned.
extern "C" void *try_get_task_stack(struct task_struct *tsk)
{
	return tsk->stack;
}

// Task creation and exit: nothing to release while stacks are never freed.
extern "C" void put_task_stack(struct task_struct *tsk)
{
	(void)tsk;
}

// Scheduler: until its own code is marked, only the lock text counts as
// code that puts a task to sleep.
extern "C" bool in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr);
}
