// Clock-source factor arithmetic: the cycles-to-nanoseconds pair, the
// frequency-correction allowance and the longest safe interval between
// two reads of a counter.

#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/kernel.h>
#include <orvek/ktime.h>
#include <orvek/math64.h>
#include <orvek/printk.h>

// The pair converts counts at rate `from` into units at rate `to`; the
// allowance shrinks by one bit per bit that maxsec seconds of counts take
// beyond 32, so that (counts * mult) stays within 64 bits over that range.
extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = ((u64)maxsec * from) >> 32;
	u32 sftacc = 32;
	u32 sft;

	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	for (sft = 32; sft > 0; sft--) {
		tmp = ((u64)to << sft) + from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

extern "C" u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	// The cycle bound must hold even with the largest upward correction,
	// the nanosecond bound even with the largest downward one.
	u64 max_cycles = div64_u64(ULLONG_MAX, (u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	u64 max_nsecs = (u64)clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

static u32 clocksource_max_adjustment(u32 mult)
{
	return (u32)((u64)mult * 11 / 100);
}

extern "C" void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = cs->mask / freq / scale;
		if (!sec)
			sec = 1;
		else if (sec > CLOCKSOURCE_MAX_RANGE_SEC && cs->mask > UINT_MAX)
			sec = CLOCKSOURCE_MAX_RANGE_SEC;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = (u32)(NSEC_PER_SEC / (u32)(scale * freq));
		if (cs->uncertainty_margin < WD_MIN_MARGIN_NS)
			cs->uncertainty_margin = WD_MIN_MARGIN_NS;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = WD_DEFAULT_MARGIN_NS;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < WD_MIN_MARGIN_NS);

	cs->maxadj = clocksource_max_adjustment(cs->mult);
	while (freq && ((cs->mult + cs->maxadj < cs->mult) || (cs->mult - cs->maxadj > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs->mult);
	}
	WARN_ONCE(cs->mult + cs->maxadj < cs->mult,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		(unsigned long long)cs->mask, (unsigned long long)cs->max_cycles, (long long)cs->max_idle_ns);
}

extern "C" u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end)
{
	u64 delta = (end - start) & cs->mask;

	// A difference in the upper half of the mask is a read taken before
	// the start: a counter that went backwards, not a huge interval.
	if (delta & ~(cs->mask >> 1))
		return 0;
	if (likely(delta < cs->max_cycles))
		return (u64)clocksource_cyc2ns(delta, cs->mult, cs->shift);
	return (u64)(((unsigned __int128)delta * cs->mult) >> cs->shift);
}

extern "C" u32 refined_jiffies_mult(u32 cycles_per_second)
{
	u64 cycles_per_tick = ((u64)cycles_per_second + MSEC_PER_SEC / 2) / MSEC_PER_SEC;
	u64 shift_hz = (((u64)cycles_per_second << 8) + cycles_per_tick / 2) / cycles_per_tick;
	u64 nsec_per_tick = div_u64((NSEC_PER_SEC << 8) + shift_hz / 2, (u32)shift_hz);
	return (u32)(nsec_per_tick << 8);
}
