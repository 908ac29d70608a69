// The timekeeper: accumulates the current clock source's counter into
// monotonic, raw, real, boot and TAI time at every tick, applies NTP's
// frequency correction to its multiplier and publishes each update to
// lockless readers.
//
// Locking: writers take timekeeper_lock (irqsave), do the arithmetic on
// shadow_timekeeper and copy it into tk_core inside tk_core's write
// section; readers retry on that sequence count and never lock.

#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/math64.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/stop_machine.h>
#include <orvek/tick.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>
#include <orvek/timex.h>

#include <arch/processor.h>

#include "timekeeping_internal.h"

#define TK_UPD_CLEAR_NTP (1U << 0)
#define TK_UPD_MIRROR (1U << 1)
#define TK_UPD_CLOCK_WAS_SET (1U << 2)

enum timekeeping_adv_mode {
	TK_ADV_TICK,
	TK_ADV_FREQ,
};

static struct {
	seqcount_t seq;
	struct timekeeper timekeeper;
} tk_core;

static struct timekeeper shadow_timekeeper;
static DEFINE_RAW_SPINLOCK(timekeeper_lock);
static int timekeeping_suspended;

// A settable real time: ktime_t's seconds less the uptime allowed for.
#define TK_SETTABLE_SEC_MAX 8277292035LL

struct timekeeper *timekeeper_published(void)
{
	return &tk_core.timekeeper;
}

static bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec <= TK_SETTABLE_SEC_MAX;
}

static int ilog2_u64(u64 v)
{
	return v ? 63 - __builtin_clzll(v) : 0;
}

static u64 tk_clock_read(const struct tk_read_base *tkr)
{
	return tkr->clock->read(tkr->clock);
}

// A counter read behind cycle_last (a clock source slightly out of
// order across CPUs) counts as no time rather than almost a full wrap.
static u64 clocksource_delta(u64 now, u64 last, u64 mask)
{
	u64 delta = (now - last) & mask;
	return (delta & ~(mask >> 1)) ? 0 : delta;
}

static u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles)
{
	u64 delta = clocksource_delta(cycles, tkr->cycle_last, tkr->mask);
	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

static u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

static ktime_t tk_offset(const struct timekeeper *tk, enum tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_REAL:
		return tk->offs_real;
	case TK_OFFS_BOOT:
		return tk->offs_boot;
	default:
		return tk->offs_tai;
	}
}

static void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

static struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	struct timespec64 ts;
	ts.tv_sec = (time64_t)tk->xtime_sec;
	ts.tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	return ts;
}

static void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec = (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)ts->tv_nsec << tk->tkr_mono.shift;
}

static void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec += (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec += (u64)ts->tv_nsec << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

static void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;
	set_normalized_timespec64(&tmp, -tk->wall_to_monotonic.tv_sec, -tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
}

static void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	tk->cs_was_changed_seq++;
	struct clocksource *old_clock = tk->tkr_mono.clock;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);
	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	u64 ntpinterval = (u64)(NSEC_PER_SEC / HZ) << clock->shift;
	u64 interval = ntpinterval + clock->mult / 2;
	interval = div_u64(interval, clock->mult);
	if (!interval)
		interval = 1;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;
		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}
	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = NTP_SCALE_SHIFT - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

static void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime = ktime_sub(tk->next_leap_ktime, tk->offs_real);
}

static void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	u64 nsec = (u64)tk->wall_to_monotonic.tv_nsec;
	tk->tkr_mono.base = (ktime_t)(seconds * NSEC_PER_SEC + nsec);

	nsec += tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = seconds;
	tk->tkr_raw.base = (ktime_t)(tk->raw_sec * NSEC_PER_SEC);
}

static void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_UPD_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	// The vDSO data page, the listener chain and the NMI-safe fast copies
	// are refreshed here once they exist.
	tk->tkr_mono.base_real = (u64)tk->tkr_mono.base + (u64)tk->offs_real;
	if (action & TK_UPD_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_UPD_MIRROR)
		shadow_timekeeper = tk_core.timekeeper;
}

// Publishes the shadow: called with timekeeper_lock held.
static void timekeeping_publish(unsigned int action)
{
	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(&shadow_timekeeper, action & ~TK_UPD_MIRROR);
	tk_core.timekeeper = shadow_timekeeper;
	write_seqcount_end(&tk_core.seq);
}

// Publishes tk_core's own timekeeper after a direct change of it.
static void timekeeping_update_core(unsigned int action)
{
	timekeeping_update(&tk_core.timekeeper, action | TK_UPD_MIRROR);
}

static void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	u64 delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;
	tk_normalize_xtime(tk);
}

extern "C" ktime_t ktime_get(void)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add(base, (ktime_t)nsecs);
}

extern "C" ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = ktime_add(tk->tkr_mono.base, tk_offset(tk, offs));
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add(base, (ktime_t)nsecs);
}

extern "C" ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = ktime_add(tmono, tk_offset(tk, offs));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

extern "C" ktime_t ktime_get_raw(void)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add(base, (ktime_t)nsecs);
}

extern "C" void ktime_get_real_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	ts->tv_nsec = 0;
	set_normalized_timespec64(ts, ts->tv_sec, (s64)nsecs);
}

extern "C" time64_t ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

extern "C" ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
						ktime_t *offs_tai)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add(base, (ktime_t)nsecs);
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		// A leap second due now is in effect for timers before the
		// tick has accumulated it.
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = ktime_sub(tk->offs_real, ktime_set(1, 0));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

// Returns whether a leap second set the clock.
static unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;

		// A second taken back after an underflow was reported to NTP
		// already.
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}
		int leap = second_overflow((time64_t)tk->xtime_sec);
		if (unlikely(leap)) {
			tk->xtime_sec += (u64)(s64)leap;
			struct timespec64 ts = {leap, 0};
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			tk->tai_offset -= leap;
			tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
			clock_set = TK_UPD_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

static u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;

	if (offset < interval)
		return offset;
	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	u64 snsec_per_sec = (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder) << (tk->ntp_error_shift + shift));
	return offset;
}

static void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;

	if (mult_adj == 0)
		return;
	if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && tk->tkr_mono.mult + (u32)mult_adj < (u32)mult_adj) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->tkr_mono.mult += (u32)mult_adj;
	tk->xtime_interval += (u64)interval;
	tk->tkr_mono.xtime_nsec -= (u64)offset;
	tk->ntp_error += offset << tk->ntp_error_shift;
}

static void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u32 mult;

	if (likely(tk->ntp_tick == ntp_tick_length())) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tick_length();
		mult = (u32)div64_u64((tk->ntp_tick >> tk->ntp_error_shift) - (u64)tk->xtime_remainder,
				      tk->cycle_interval);
	}
	// Behind NTP time: run one unit fast until caught up.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->tkr_mono.mult));

	struct clocksource *cs = tk->tkr_mono.clock;
	s64 mult_diff = (s64)tk->tkr_mono.mult - (s64)cs->mult;
	if (unlikely(cs->maxadj && (mult_diff < 0 ? -mult_diff : mult_diff) > cs->maxadj)) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
			       (long)tk->tkr_mono.mult, (long)cs->mult + (long)cs->maxadj);
		}
	}

	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		tk->tkr_mono.xtime_nsec += (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

// Returns TK_UPD_CLOCK_WAS_SET when a leap second set the clock.
static unsigned int timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	if (unlikely(timekeeping_suspended))
		goto out;

	{
		u64 offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last,
					       tk->tkr_mono.mask);
		if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
			goto out;

		// Large gaps (tickless idle) go in power-of-two chunks,
		// largest first, with the NTP tick shifted by no more than fits.
		int shift = ilog2_u64(offset) - ilog2_u64(tk->cycle_interval);
		if (shift < 0)
			shift = 0;
		int maxshift = (64 - (ilog2_u64(ntp_tick_length()) + 1)) - 1;
		if (shift > maxshift)
			shift = maxshift;
		while (offset >= tk->cycle_interval) {
			offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
			if (offset < tk->cycle_interval << shift)
				shift--;
		}
		timekeeping_adjust(tk, (s64)offset);
		clock_set |= accumulate_nsecs_to_secs(tk);
		timekeeping_publish(clock_set);
	}
out:
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return clock_set;
}

// Called by the do-timer CPU with jiffies_lock held and jiffies_seq open.
extern "C" void do_timer(unsigned long ticks)
{
	jiffies = jiffies + ticks;
	calc_global_load();
}

extern "C" bool timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	bool ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock && (tk->tkr_mono.clock->flags & CS_FLAG_VALID_FOR_HRES);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

extern "C" void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

extern "C" int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);

	// Check the sum's range before forming it: a user offset near the
	// 64-bit limit would otherwise overflow the seconds.
	struct timespec64 now = tk_xtime(tk);
	struct timespec64 wtm = tk->wall_to_monotonic;
	if (ts->tv_sec > TK_SETTABLE_SEC_MAX - now.tv_sec || ts->tv_sec < -now.tv_sec - 1 ||
	    timespec64_compare(&wtm, ts) > 0) {
		ret = -EINVAL;
	} else {
		struct timespec64 sum = timespec64_add(now, *ts);
		if (!timespec64_valid_settod(&sum)) {
			ret = -EINVAL;
		} else {
			tk_xtime_add(tk, ts);
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
		}
	}
	timekeeping_update_core(TK_UPD_CLEAR_NTP | TK_UPD_MIRROR | TK_UPD_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	return ret;
}

// Validates a request before any state changes; capability checks are
// the caller's (the adjtimex system call).
extern "C" int timekeeping_validate_timex(const struct __kernel_timex *txc)
{
	if (txc->modes & TXM_ADJTIME) {
		if (!(txc->modes & TXM_OFFSET))
			return -EINVAL;
	} else if (txc->modes & TXM_TICK) {
		if (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ)
			return -EINVAL;
	}
	if (txc->modes & TXM_SETOFFSET) {
		if (txc->time.tv_usec < 0)
			return -EINVAL;
		if (txc->modes & TXM_NANO) {
			if (txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else if (txc->time.tv_usec >= USEC_PER_SEC) {
			return -EINVAL;
		}
	}
	// Scaling freq by PPM_SCALE must not overflow 64 bits.
	if ((txc->modes & TXM_FREQUENCY) && (txc->freq < -(LLONG_MAX / PPM_SCALE) || txc->freq > LLONG_MAX / PPM_SCALE))
		return -EINVAL;
	return 0;
}

extern "C" int do_adjtimex(struct __kernel_timex *txc)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct audit_ntp_data ad = {};
	bool clock_set = false;
	struct timespec64 ts;
	unsigned long flags;

	int ret = timekeeping_validate_timex(txc);
	if (ret)
		return ret;
	// The entropy pool is fed the request and the time here once it
	// exists (add_device_randomness); the audit record likewise.

	if (txc->modes & TXM_SETOFFSET) {
		struct timespec64 delta;
		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = (long)txc->time.tv_usec;
		if (!(txc->modes & TXM_NANO))
			delta.tv_nsec *= 1000;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
	}

	ktime_get_real_ts64(&ts);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	s32 orig_tai = tk->tai_offset, tai = orig_tai;
	ret = __do_adjtimex(txc, &ts, &tai, &ad);
	if (tai != orig_tai) {
		tk->tai_offset = tai;
		tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tai, 0));
		timekeeping_update_core(TK_UPD_MIRROR | TK_UPD_CLOCK_WAS_SET);
		clock_set = true;
	}
	tk_update_leap_state(tk);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (txc->modes & (TXM_FREQUENCY | TXM_TICK))
		clock_set |= timekeeping_advance(TK_ADV_FREQ) != 0;
	if (clock_set)
		clock_was_set(CLOCK_SET_WALL);
	return ret;
}

// Runs with every other CPU stopped, so no reader is between two counter
// reads while the clock changes.
static int change_clocksource(void *data)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *new_cs = (struct clocksource *)data;
	struct clocksource *old = nullptr;
	unsigned long flags;

	// Module references are taken here once loadable modules exist.
	if (new_cs->enable && new_cs->enable(new_cs))
		return 0;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	if (tk->tkr_mono.clock != new_cs) {
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, new_cs);
	}
	timekeeping_update_core(TK_UPD_CLEAR_NTP | TK_UPD_MIRROR | TK_UPD_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (old && old->disable)
		old->disable(old);
	return 0;
}

extern "C" int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	if (tk->tkr_mono.clock == clock)
		return 0;
	stop_machine(change_clocksource, clock, nullptr);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

static bool persistent_clock_exists;

// The wall time from the platform's clock, and the time already spent
// since boot by the scheduler clock.
static void read_persistent_wall_and_boot_offset(struct timespec64 *wall_time, struct timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64((s64)sched_clock());
}

extern "C" void timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 wall_time, boot_offset;
	unsigned long flags;

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	if (timespec64_valid_settod(&wall_time) && (wall_time.tv_sec || wall_time.tv_nsec)) {
		persistent_clock_exists = true;
	} else if (wall_time.tv_sec || wall_time.tv_nsec) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}

	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};
	struct timespec64 wall_to_mono = timespec64_sub(boot_offset, wall_time);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	struct clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);
	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk->tkr_raw.xtime_nsec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update_core(TK_UPD_MIRROR | TK_UPD_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}

extern "C" int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);

	struct timespec64 xt = tk_xtime(tk);
	struct timespec64 delta = timespec64_sub(*ts, xt);
	// A wall time before boot would make monotonic time negative.
	if (timespec64_compare(&tk->wall_to_monotonic, &delta) > 0) {
		ret = -EINVAL;
	} else {
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, delta));
		tk_set_xtime(tk, ts);
	}
	timekeeping_update_core(TK_UPD_CLEAR_NTP | TK_UPD_MIRROR | TK_UPD_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	// The audit record of the change and the entropy pool's share of
	// the new time are made here once those services exist.
	return ret;
}

// Wall and monotonic time as of the last tick: no clock-source read.
extern "C" void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		*ts = tk_xtime(tk);
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

extern "C" void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 now, mono;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(tk);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}
