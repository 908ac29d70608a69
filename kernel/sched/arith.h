// The scheduler's pure arithmetic: weighted deltas, the fair period, PELT
// decay and sums, the load-average fixed point, the user/system split and
// the clamping of the per-CPU scheduler clock. Nothing here touches a run
// queue or a lock, so the host tests build it as it is.
#pragma once

#include <orvek/compiler.h>
#include <orvek/sched/entity.h>
#include <orvek/types.h>

#define SCHED_FIXEDPOINT_SHIFT 10
#define NICE_0_LOAD_SHIFT (2 * SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD (1UL << NICE_0_LOAD_SHIFT)
#define WMULT_CONST (~0U)
#define WMULT_SHIFT 32

static inline unsigned long scale_load(unsigned long w)
{
	return w << SCHED_FIXEDPOINT_SHIFT;
}

static inline unsigned long scale_load_down(unsigned long w)
{
	unsigned long d = w >> SCHED_FIXEDPOINT_SHIFT;
	if (!w)
		return 0;
	return d > 2 ? d : 2;
}

static inline int sched_fls32(u32 x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

// delta * weight / lw->weight through the cached reciprocal; fills
// lw->inv_weight when it is 0.
static inline u64 __calc_delta(u64 delta, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	u32 fact_hi = (u32)(fact >> 32);
	int shift = WMULT_SHIFT;

	if (!lw->inv_weight) {
		unsigned long w = scale_load_down(lw->weight);
		if (w >= WMULT_CONST)
			lw->inv_weight = 1;
		else if (!w)
			lw->inv_weight = WMULT_CONST;
		else
			lw->inv_weight = WMULT_CONST / (u32)w;
	}
	if (fact_hi) {
		int fs = sched_fls32(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	fact = (u64)(u32)fact * lw->inv_weight;
	fact_hi = (u32)(fact >> 32);
	if (fact_hi) {
		int fs = sched_fls32(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	return (u64)(((unsigned __int128)delta * fact) >> shift);
}

// The fair period for nr entities: one latency period, stretched by the
// minimum granularity per entity beyond nr_latency.
static inline u64 __sched_period(unsigned long nr, u64 latency, u64 min_gran, unsigned int nr_latency)
{
	if (nr > nr_latency)
		return nr * min_gran;
	return latency;
}

// ---- per-entity load tracking ----
#define LOAD_AVG_PERIOD 32
#define LOAD_AVG_MAX 47742
#define PELT_MIN_DIVIDER (LOAD_AVG_MAX - 1024)
#define PELT_DECAY_HORIZON (LOAD_AVG_PERIOD * 63)

// floor((2^32 - 1) * y^n), y^32 = 1/2.
inline constexpr u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6, 0xe0ccdeeb, 0xdbfbb796,
	0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85, 0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46,
	0xb504f333, 0xb123f581, 0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80, 0x85aac367, 0x82cd8698,
};

static inline u64 decay_load(u64 val, u64 n)
{
	if (n > PELT_DECAY_HORIZON)
		return 0;
	unsigned int local_n = (unsigned int)n;
	if (local_n >= LOAD_AVG_PERIOD) {
		val >>= local_n / LOAD_AVG_PERIOD;
		local_n %= LOAD_AVG_PERIOD;
	}
	return (u64)(((unsigned __int128)val * runnable_avg_yN_inv[local_n]) >> 32);
}

// The contribution of periods full periods plus the rest d1 of the old one
// and the start d3 of the new one.
static inline u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1 = (u32)decay_load(d1, periods);
	u32 c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + d3;
}

static inline u32 get_pelt_divider(const struct sched_avg *avg)
{
	return PELT_MIN_DIVIDER + avg->period_contrib;
}

// Adds the time from last_update_time to now; true when a period
// boundary was crossed.
static inline int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable,
				     int running)
{
	u64 delta = now - sa->last_update_time;
	if ((s64)delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += delta << 10;
	if (!load)
		runnable = running = 0;

	u32 contrib = (u32)delta;
	u64 d = delta + sa->period_contrib;
	u64 periods = d / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods);
		d %= 1024;
		if (load)
			contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_contrib, (u32)d);
	}
	sa->period_contrib = (u32)d;
	if (load)
		sa->load_sum += load * contrib;
	if (runnable)
		sa->runnable_sum += (u64)runnable * contrib << SCHED_FIXEDPOINT_SHIFT;
	if (running)
		sa->util_sum += contrib << SCHED_FIXEDPOINT_SHIFT;
	return periods != 0;
}

static inline void ___update_load_avg(struct sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);
	sa->load_avg = (unsigned long)((u64)load * sa->load_sum / divider);
	sa->runnable_avg = (unsigned long)(sa->runnable_sum / divider);
	WRITE_ONCE(sa->util_avg, (unsigned long)(sa->util_sum / divider));
}

// ---- global load average ----
#define FSHIFT 11
#define FIXED_1 (1UL << FSHIFT)
#define LOAD_FREQ 5001
#define EXP_1 1884
#define EXP_5 2014
#define EXP_15 2037

static inline unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);
	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

static inline unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;
	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1UL << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1UL << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

// Whole sample periods still to apply when calc_global_load runs at now
// with its next window at sample_window (tickless catch-up).
static inline unsigned int calc_load_missed_periods(unsigned long now, unsigned long sample_window)
{
	return (unsigned int)(1 + (now - sample_window - 10) / LOAD_FREQ);
}

static inline unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

// ---- user/system split ----
// a * b / c for a <= c, so that the quotient fits 64 bits; one divq
// instead of the compiler's 128-bit division helper.
static inline u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	unsigned __int128 prod = (unsigned __int128)a * b;
	u64 q, r;
	asm("divq %4" : "=a"(q), "=d"(r) : "a"((u64)prod), "d"((u64)(prod >> 64)), "rm"(c));
	return q;
}

// Scales the sampled stime/utime to rtime keeping both reported values
// monotonic; prev holds the values reported last time.
static inline void cputime_adjust_values(u64 rtime, u64 stime, u64 utime, u64 *prev_stime, u64 *prev_utime)
{
	if (*prev_stime + *prev_utime >= rtime)
		return;
	if (stime == 0) {
		utime = rtime;
	} else if (utime == 0) {
		stime = rtime;
	} else {
		stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
		if (stime > rtime)
			stime = rtime;
	}
	if (stime < *prev_stime)
		stime = *prev_stime;
	utime = rtime - stime;
	if (utime < *prev_utime) {
		utime = *prev_utime;
		stime = rtime - utime;
	}
	*prev_stime = stime;
	*prev_utime = utime;
}

// ---- per-CPU scheduler clock (unstable mode) ----
#define TICK_NSEC 1000000ULL

static inline u64 wrap_min(u64 x, u64 y)
{
	return (s64)(x - y) < 0 ? x : y;
}
static inline u64 wrap_max(u64 x, u64 y)
{
	return (s64)(x - y) > 0 ? x : y;
}

// The value sched_clock_local hands out: the stamped timekeeping time plus
// the raw progress since the stamp, never below the last value or the
// stamp and never more than one tick past the stamp (unless already there).
static inline u64 sched_clock_clamp(u64 now_raw, u64 tick_raw, u64 gtod, u64 old)
{
	s64 delta = (s64)(now_raw - tick_raw);
	if (delta < 0)
		delta = 0;
	u64 clock = gtod + (u64)delta;
	u64 min_clock = wrap_max(gtod, old);
	u64 max_clock = wrap_max(old, gtod + TICK_NSEC);
	clock = wrap_max(clock, min_clock);
	clock = wrap_min(clock, max_clock);
	return clock;
}
