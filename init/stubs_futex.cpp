// Entry points of services the futex and rseq code calls that are not
// built yet. Each gives its service's "nothing there" answer until the
// owning service replaces it; none reports success it did not earn.
#include <orvek/errno.h>
#include <orvek/mm_types.h>
#include <orvek/ptrace.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>

extern "C" {

// ptrace access checks: until they exist only the caller's own thread
// group may be inspected.
bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	(void)mode;
	return same_thread_group(task, current);
}

} // extern "C"
