// Scheduling policies, priority scales and the nice-to-weight tables.
#pragma once

#include <orvek/types.h>

#define SCHED_NORMAL 0
#ifndef SCHED_FIFO
#define SCHED_FIFO 1
#endif
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6
#define SCHED_RESET_ON_FORK 0x40000000
#define SETPARAM_POLICY -1

#define MAX_NICE 19
#define MIN_NICE -20
#define NICE_WIDTH (MAX_NICE - MIN_NICE + 1)
#define MAX_RT_PRIO 100
#define MAX_PRIO 140
#define DEFAULT_PRIO 120

#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)

// Weight of SCHED_IDLE tasks and its reciprocal.
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765u

// Entry i belongs to static priority 100 + i (nice -20 first); wmult[i] is
// 2^32 / weight[i] to within one.
inline constexpr u32 sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};
inline constexpr u32 sched_prio_to_wmult[40] = {
	48388,	   59856,     76040,	 92818,	    118348,    147320,	  184698,    229616,
	287308,	   360437,    449829,	 563644,    704093,    875809,	  1099582,   1376151,
	1717300,   2157191,   2708050,	 3363326,   4194304,   5237765,	  6557202,   8165337,
	10153587,  12820798,  15790321,	 19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,	 119304647, 148102320, 186737708, 238609294, 286331153,
};

static inline bool valid_policy(int policy)
{
	return policy >= SCHED_NORMAL && policy <= SCHED_DEADLINE && policy != 4;
}
static inline bool fair_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_BATCH;
}
static inline bool rt_policy(int policy)
{
	return policy == SCHED_FIFO || policy == SCHED_RR;
}
static inline bool dl_policy(int policy)
{
	return policy == SCHED_DEADLINE;
}
