// Arithmetic of the workqueue engine that needs no machine: the limit of
// active items, the idle-worker rule, the hash buckets and the colour and
// progress-message steps. Shared by kernel/workqueue*.cpp and host tests.
#pragma once

#include <orvek/types.h>

#define WQ_RULE_MAX_ACTIVE 512
#define WQ_RULE_MAX_UNBOUND_PER_CPU 4
#define WQ_RULE_MAX_IDLE_WORKERS_RATIO 4
#define WQ_RULE_NR_COLORS 16

// The largest max_active a workqueue may have: 512, or for unbound
// workqueues the larger of 512 and 4 per possible CPU.
static inline int wq_max_active_limit(bool unbound, unsigned int possible_cpus)
{
	if (!unbound)
		return WQ_RULE_MAX_ACTIVE;
	long per_cpu = (long)possible_cpus * WQ_RULE_MAX_UNBOUND_PER_CPU;
	return per_cpu > WQ_RULE_MAX_ACTIVE ? (int)per_cpu : WQ_RULE_MAX_ACTIVE;
}

static inline bool wq_max_active_in_range(int max_active, int limit)
{
	return max_active >= 1 && max_active <= limit;
}

static inline int wq_clamp_to_limit(int max_active, int limit)
{
	if (max_active < 1)
		return 1;
	return max_active > limit ? limit : max_active;
}

// A pool has too many workers when more than two are idle (a manager
// counts as idle) and the idle ones beyond two, times four, reach the busy
// ones: two idle workers serve up to 4 busy ones, three up to 8, and so on.
static inline bool wq_too_many_workers(int nr_workers, int nr_idle, bool manager_active)
{
	int idle = nr_idle + (manager_active ? 1 : 0);
	int busy = nr_workers - idle;

	return idle > 2 && (idle - 2) * WQ_RULE_MAX_IDLE_WORKERS_RATIO >= busy;
}

// Bucket of the 64-entry busy-worker hash for an item address.
static inline unsigned int wq_busy_hash_bucket(unsigned long addr)
{
	return (unsigned int)((u64)addr * 0x61C8864680B583EBULL >> 58);
}

// Bucket of the 64-entry unbound-pool hash for an attribute hash.
static inline unsigned int wq_pool_hash_bucket(u32 hash)
{
	return (u32)(hash * 0x61C88647U) >> 26;
}

static inline int wq_next_color(int color)
{
	return (color + 1) % WQ_RULE_NR_COLORS;
}

// drain_workqueue reports slow progress after 10 tries and then every 100
// up to 1000.
static inline bool wq_drain_report(unsigned int tries)
{
	return tries == 10 || (tries % 100 == 0 && tries <= 1000);
}
