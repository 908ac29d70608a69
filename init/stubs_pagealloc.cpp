// Empty entry points of services the page allocator calls before they
// exist. Each returns the service's "no progress" answer.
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

#include <orvek/slab.h>
#include <orvek/vmalloc.h>

// vmalloc start-up (vmalloc).
extern "C" void vmalloc_init(void)
{
}

// Huge-page vmalloc (vmalloc): no virtual area can be made yet.
extern "C" void *vmalloc_huge(unsigned long, gfp_t)
{
	return nullptr;
}

#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/percpu.h>

// Temporary: the image runs on the boot CPU only. The CPU-count options
// and SMP bring-up (locks) and the boot CPU's mask set-up (start) replace
// these.
unsigned int nr_cpu_ids = 1;
struct cpumask __cpu_possible_mask = {{1UL}};
struct cpumask __cpu_online_mask = {{1UL}};
struct cpumask __cpu_present_mask = {{1UL}};
atomic_t __num_online_cpus = ATOMIC_INIT(1);

// Per-CPU allocator (vmalloc): nothing can be allocated yet.
extern "C" void *__alloc_percpu(size_t, size_t)
{
	return nullptr;
}

// CPU hotplug (locks): with one CPU that never goes away, no callback is
// ever due, so a registration has nothing to record.
extern "C" int __cpuhp_setup_state(enum cpuhp_state, const char *, bool, int (*)(unsigned int),
				   int (*)(unsigned int), bool)
{
	return 0;
}
