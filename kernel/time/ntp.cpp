// The NTP clock model: tick length from frequency, phase and slew; the
// PLL/FLL offset loop; the leap-second state machine; adjtimex's core.
//
// Locking: every state change runs under timekeeper_lock with interrupts
// disabled (from the tick's second overflow or from adjtimex); readers
// outside it read single words only.

#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/math64.h>
#include <orvek/printk.h>
#include <orvek/timekeeping.h>
#include <orvek/timex.h>

extern "C" {
unsigned long tick_usec = USER_HZ == 100 ? 10000 : 1000000 / USER_HZ;
unsigned long tick_nsec;
}

static u64 tick_length;
static u64 tick_length_base;
static int time_state = TIME_OK;
static int time_status = STA_UNSYNC;
static s64 time_offset;
static long time_constant = 2;
static long time_maxerror = NTP_PHASE_LIMIT;
static long time_esterror = NTP_PHASE_LIMIT;
static s64 time_freq;
static time64_t time_reftime;
static long time_adjust;
static s64 ntp_tick_adj;
static time64_t ntp_next_leap_sec = TIME64_MAX;

// Arithmetic shift that rounds toward zero for negative values too.
static s64 shift_right(s64 x, unsigned int s)
{
	return x < 0 ? -(s64)((u64)(-x) >> s) : (s64)((u64)x >> s);
}

static s64 clamp_s64(s64 v, s64 lo, s64 hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

static void ntp_update_frequency(void)
{
	u64 second_length = (u64)(tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += (u64)ntp_tick_adj;
	second_length += (u64)time_freq;

	tick_nsec = (unsigned long)(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	// A frequency change applies at once, not only from the next second.
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

extern "C" void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	ntp_update_frequency();
	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = TIME64_MAX;
}

// The hardware-clock update timer (sync_hrtimer) comes with the CMOS
// clock driver.
extern "C" void ntp_init(void)
{
	ntp_clear();
}

extern "C" u64 ntp_tick_length(void)
{
	return tick_length;
}

extern "C" ktime_t ntp_get_next_leap(void)
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return ktime_set(ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

extern "C" int second_overflow(time64_t secs)
{
	int leap = 0;

	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			ntp_next_leap_sec = secs + SECS_PER_DAY - (secs % SECS_PER_DAY);
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			ntp_next_leap_sec = secs + SECS_PER_DAY - ((secs + 1) % SECS_PER_DAY);
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = TIME_OOP;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_WAIT;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp_next_leap_sec = TIME64_MAX;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}

	time_maxerror += MAX_TICKADJ;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	tick_length = tick_length_base;
	s64 delta = shift_right(time_offset, (unsigned int)(SHIFT_PLL + time_constant));
	time_offset -= delta;
	tick_length += (u64)delta;

	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += MAX_TICKADJ_SCALED;
	} else if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= MAX_TICKADJ_SCALED;
	} else {
		tick_length += (u64)((s64)time_adjust << NTP_SCALE_SHIFT);
		time_adjust = 0;
	}
	return leap;
}

static void ntp_update_offset(long offset_in, time64_t now)
{
	if (!(time_status & STA_PLL))
		return;

	s64 offset = offset_in;
	if (!(time_status & STA_NANO)) {
		offset = clamp_s64(offset, -USEC_PER_SEC, USEC_PER_SEC);
		offset *= NSEC_PER_USEC;
	}
	offset = clamp_s64(offset, -MAXPHASE, MAXPHASE);

	s64 secs = (time_status & STA_FREQHOLD) ? 0 : now - time_reftime;
	time_reftime = now;

	// The FLL needs long intervals: below MINSEC it is noise, and it is
	// used without being forced only beyond MAXSEC.
	s64 freq_adj = 0;
	time_status &= ~STA_MODE;
	if (!(secs < MINSEC || (!(time_status & STA_FLL) && secs <= MAXSEC))) {
		time_status |= STA_MODE;
		freq_adj = div64_s64(offset << (NTP_SCALE_SHIFT - SHIFT_FLL), secs);
	}

	s64 cap = 1LL << (SHIFT_PLL + 1 + time_constant);
	if (secs > cap)
		secs = cap;
	freq_adj += (offset * secs) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant));

	time_freq = clamp_s64(time_freq + freq_adj, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	time_offset = div_s64(offset << NTP_SCALE_SHIFT, NTP_INTERVAL_FREQ);
}

static void process_adj_status(const struct __kernel_timex *txc)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		ntp_next_leap_sec = TIME64_MAX;
	}
	// Starting the PLL: the interval to the next offset update is
	// measured from now.
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = ktime_get_real_seconds();
	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
}

static void process_adjtimex_modes(const struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai)
{
	if (txc->modes & TXM_STATUS)
		process_adj_status(txc);
	if (txc->modes & TXM_NANO)
		time_status |= STA_NANO;
	if (txc->modes & TXM_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & TXM_FREQUENCY) {
		time_freq = clamp_s64(txc->freq * PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}
	if (txc->modes & TXM_MAXERROR)
		time_maxerror = (long)clamp_s64(txc->maxerror, 0, NTP_PHASE_LIMIT);
	if (txc->modes & TXM_ESTERROR)
		time_esterror = (long)clamp_s64(txc->esterror, 0, NTP_PHASE_LIMIT);
	if (txc->modes & TXM_TIMECONST) {
		time_constant = (long)clamp_s64(txc->constant, 0, MAXTC);
		if (!(time_status & STA_NANO))
			time_constant += 4;
		time_constant = (long)clamp_s64(time_constant, 0, MAXTC);
	}
	if ((txc->modes & TXM_TAI) && txc->constant >= 0 && txc->constant <= MAX_TAI_OFFSET)
		*time_tai = (s32)txc->constant;
	if (txc->modes & TXM_OFFSET)
		ntp_update_offset((long)txc->offset, ts->tv_sec);
	if (txc->modes & TXM_TICK)
		tick_usec = (unsigned long)txc->tick;
	if (txc->modes & (TXM_TICK | TXM_FREQUENCY | TXM_OFFSET))
		ntp_update_frequency();
}

extern "C" int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
			     struct audit_ntp_data *ad)
{
	if ((txc->modes & TXM_ADJTIME) == TXM_ADJTIME) {
		long save_adjust = time_adjust;
		if (!(txc->modes & TXM_NANO)) {
			ad->vals[AUDIT_NTP_ADJUST].oldval = time_adjust;
			time_adjust = (long)txc->offset;
			ntp_update_frequency();
			ad->vals[AUDIT_NTP_ADJUST].newval = time_adjust;
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes) {
			ad->vals[AUDIT_NTP_OFFSET].oldval = time_offset;
			ad->vals[AUDIT_NTP_FREQ].oldval = time_freq;
			ad->vals[AUDIT_NTP_STATUS].oldval = time_status;
			ad->vals[AUDIT_NTP_TAI].oldval = *time_tai;
			ad->vals[AUDIT_NTP_TICK].oldval = (s64)tick_usec;

			process_adjtimex_modes(txc, ts, time_tai);

			ad->vals[AUDIT_NTP_OFFSET].newval = time_offset;
			ad->vals[AUDIT_NTP_FREQ].newval = time_freq;
			ad->vals[AUDIT_NTP_STATUS].newval = time_status;
			ad->vals[AUDIT_NTP_TAI].newval = *time_tai;
			ad->vals[AUDIT_NTP_TICK].newval = (s64)tick_usec;
		}
		txc->offset = shift_right(time_offset * NSEC_PER_USEC, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset = div_s64(txc->offset, NSEC_PER_USEC);
	}

	int result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	txc->freq = shift_right((time_freq >> 19) * 34359739, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = (s64)tick_usec;
	txc->tai = *time_tai;
	txc->ppsfreq = txc->jitter = txc->stabil = 0;
	txc->shift = 0;
	txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	// The leap second as the caller should see it, even before the tick
	// has applied it.
	if (unlikely(ts->tv_sec >= ntp_next_leap_sec)) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}
