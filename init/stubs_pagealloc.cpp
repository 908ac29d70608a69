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


// CPU hotplug (tasks and other processors): no CPU comes or goes yet, so
// only the start-up callbacks of the CPUs online now are run, as asked;
// nothing is kept for later hotplug events.
extern "C" int __cpuhp_setup_state(enum cpuhp_state state, const char *, bool invoke,
				   int (*startup)(unsigned int), int (*)(unsigned int), bool)
{
	unsigned int cpu;

	if (invoke && startup) {
		for_each_online_cpu(cpu) {
			int ret = startup(cpu);
			if (ret)
				return ret;
		}
	}
	return state == CPUHP_AP_ONLINE_DYN ? (int)CPUHP_AP_ONLINE_DYN : 0;
}
