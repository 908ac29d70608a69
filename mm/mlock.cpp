// Locking areas in memory.
#include <orvek/capability.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/resource.h>
#include <orvek/sched.h>

// A task may lock memory when its limit allows some or it has the
// capability to exceed the limit.
extern "C" bool can_do_mlock(void)
{
	if (rlimit(RLIMIT_MEMLOCK) != 0)
		return true;
	return capable(CAP_IPC_LOCK);
}
