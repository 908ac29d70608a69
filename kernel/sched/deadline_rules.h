// The deadline class's fixed-point arithmetic and parameter rules. Nothing
// here touches a run queue or a lock, so the host tests build it as it is.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/sched.h>

#define BW_SHIFT 20
#define BW_UNIT (1ULL << BW_SHIFT)
#define RATIO_SHIFT 8
#define MAX_BW_BITS (64 - BW_SHIFT)
#define MAX_BW ((1ULL << MAX_BW_BITS) - 1)
#define DL_SCALE 10
#define RUNTIME_INF (~0ULL)
#define SCHED_CAPACITY_SHIFT_DL 10

// Kernel-only flag of the frequency governor's special deadline task.
#define SCHED_FLAG_SUGOV 0x10000000
// The sched_flags bits a deadline entity keeps in dl.flags.
#define SCHED_DL_FLAGS (SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN | SCHED_FLAG_SUGOV)

__BEGIN_DECLS
extern unsigned int sysctl_sched_dl_period_max;	 // µs
extern unsigned int sysctl_sched_dl_period_min;	 // µs
__END_DECLS

// Bandwidth of runtime per period, BW_SHIFT fractional bits.
static inline u64 to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (period == 0)
		return 0;
	return (runtime << BW_SHIFT) / period;
}

static inline u64 cap_scale_dl(u64 v, u64 cap)
{
	return (v * cap) >> SCHED_CAPACITY_SHIFT_DL;
}

// Whether keeping runtime until deadline (seen at t) would exceed the
// reserved bandwidth dl_runtime / dl_deadline. Both products are scaled
// down by DL_SCALE bits so they stay in 64 bits for times below 2^53 ns.
static inline bool dl_overflow_rule(u64 deadline, s64 runtime, u64 t, u64 dl_runtime, u64 dl_deadline)
{
	u64 left = (dl_deadline >> DL_SCALE) * ((u64)runtime >> DL_SCALE);
	u64 right = ((deadline - t) >> DL_SCALE) * (dl_runtime >> DL_SCALE);
	return (s64)(right - left) < 0;
}

// Runtime consumed by delta ns of running under bandwidth reclaiming:
// the task may use what inactive tasks and the unreserved share leave.
static inline u64 grub_reclaim_rule(u64 delta, u64 this_bw, u64 running_bw, u64 extra_bw, u64 dl_bw,
				    u64 bw_ratio)
{
	u64 u_inact = this_bw - running_bw;
	u64 u_act_min = (dl_bw * bw_ratio) >> RATIO_SHIFT;
	u64 u_act;

	if (u_inact + extra_bw > BW_UNIT - u_act_min)
		u_act = u_act_min;
	else
		u_act = BW_UNIT - u_inact - extra_bw;
	return (delta * u_act) >> BW_SHIFT;
}

// Whether a deadline request's parameters are acceptable.
static inline bool __checkparam_dl(const struct sched_attr *attr)
{
	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return true;
	if (attr->sched_deadline == 0)
		return false;
	if (attr->sched_runtime < (1ULL << DL_SCALE))
		return false;
	if (attr->sched_deadline & (1ULL << 63) || attr->sched_period & (1ULL << 63))
		return false;
	u64 period = attr->sched_period;
	if (!period)
		period = attr->sched_deadline;
	if (period < attr->sched_deadline || attr->sched_deadline < attr->sched_runtime)
		return false;
	u64 max = (u64)READ_ONCE(sysctl_sched_dl_period_max) * 1000;
	u64 min = (u64)READ_ONCE(sysctl_sched_dl_period_min) * 1000;
	if (period < min || period > max)
		return false;
	return true;
}
