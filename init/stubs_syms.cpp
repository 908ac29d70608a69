// Entry points of services that are not built yet, as the symbol, static
// key and stack trace code calls them. Each gives its service's answer for
// a system without that service, until the service's own code replaces it.
#include <orvek/perf_event.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>

// Scheduler: until its own code is marked, only the lock text counts as
// code that puts a task to sleep.
extern "C" bool in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr);
}

// Performance events: until they are built, their paranoia setting keeps
// its default.
int sysctl_perf_event_paranoid = 2;
