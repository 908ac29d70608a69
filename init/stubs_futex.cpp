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

// Memory mappings (get_user_pages): no page can be pinned yet.
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	(void)start;
	(void)nr_pages;
	(void)gup_flags;
	(void)pages;
	return -EFAULT;
}

// Memory mappings (the user fault-in helpers): nothing can be faulted in
// yet, so the whole range is reported as left.
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	(void)uaddr;
	return size;
}

// ptrace access checks: until they exist only the caller's own thread
// group may be inspected.
bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	(void)mode;
	return same_thread_group(task, current);
}

// Signals: a forced SIGSEGV.
void force_sigsegv(int sig)
{
	(void)sig;
	force_sig(SIGSEGV);
}

} // extern "C"
