// Entry points of services that are not built yet, as the page allocator code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
// Reclaim, compaction and OOM give their "no progress" answer.
#include <orvek/oom.h>
#include <orvek/swap.h>

// Reclaim: kswapd wake-ups (reclaim, swap and OOM handling).
extern "C" void wakeup_kswapd(struct zone *, gfp_t, int, enum zone_type)
{
}

// Reclaim: direct reclaim (reclaim, swap and OOM handling).
extern "C" unsigned long try_to_free_pages(struct zonelist *, int, gfp_t, nodemask_t *)
{
	return 0;
}

// OOM killer (reclaim, swap and OOM handling).
extern "C" bool out_of_memory(struct zonelist *, nodemask_t *, gfp_t, int)
{
	return false;
}

#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/percpu.h>


