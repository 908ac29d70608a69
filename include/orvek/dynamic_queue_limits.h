// Dynamic queue limits: how much a producer may have queued to a device
// and not yet completed. The producer queues while dql_avail() is not
// negative; the completion side adapts the limit in dql_completed().
//
// The producer writes the first group of fields, the completion side the
// second; they lie in separate cache lines and are never written by the
// other side. All counters wrap modulo 2^32.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define DQL_CACHELINE 64

struct dql {
	// Producer side.
	unsigned int num_queued __aligned(DQL_CACHELINE); // total ever queued
	unsigned int adj_limit;                           // limit + num_completed
	unsigned int last_obj_cnt;                        // count of the last queueing

	// Completion side.
	unsigned int limit __aligned(DQL_CACHELINE);
	unsigned int num_completed; // total ever completed
	unsigned int prev_ovlimit;  // over-limit amount at the previous completion
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack; // smallest slack in this hold period
	unsigned long slack_start_time;

	// Configuration.
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time; // jiffies
};

#define DQL_MAX_LIMIT 0x70000000U

// Records count objects queued. Ordered after the caller's queueing so
// that the completion side never sees completions of unqueued objects.
static inline void dql_queued(struct dql *dql, unsigned int count)
{
	dql->last_obj_cnt = count;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	dql->num_queued += count;
}

// Room left; negative means the producer must stop until completions.
static inline int dql_avail(const struct dql *dql)
{
	return (int)(READ_ONCE(dql->adj_limit) - READ_ONCE(dql->num_queued));
}

__BEGIN_DECLS
void dql_completed(struct dql *dql, unsigned int count);
void dql_reset(struct dql *dql);
void dql_init(struct dql *dql, unsigned int hold_time);
__END_DECLS
