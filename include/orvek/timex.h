// The kernel half of the NTP clock model, steered through adjtimex and
// read by the timekeeper once per tick and once per second.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/time64.h>
#include <orvek/types.h>

#include <uapi/orvek/timex.h>

#define SHIFT_PLL 2
#define SHIFT_FLL 2
#define MAXTC 10
#define MAXPHASE 500000000L
#define MAXFREQ 500000L
#define MAXFREQ_SCALED ((s64)MAXFREQ << 32)
#define MINSEC 256
#define MAXSEC 2048
#define NTP_PHASE_LIMIT 16000000L
#define MAX_TICKADJ 500L
#define MAX_TICKADJ_SCALED ((s64)MAX_TICKADJ << 32)
#define MAX_TAI_OFFSET 100000
#define PPM_SCALE 65536000LL
#define NTP_SCALE_SHIFT 32
#define NTP_INTERVAL_FREQ HZ
#define USER_HZ 100
#define SECS_PER_DAY 86400

enum audit_ntp_type {
	AUDIT_NTP_OFFSET,
	AUDIT_NTP_FREQ,
	AUDIT_NTP_STATUS,
	AUDIT_NTP_TAI,
	AUDIT_NTP_TICK,
	AUDIT_NTP_ADJUST,
	AUDIT_NTP_NVALS,
};

struct audit_ntp_val {
	s64 oldval, newval;
};

struct audit_ntp_data {
	struct audit_ntp_val vals[AUDIT_NTP_NVALS];
};

__BEGIN_DECLS
// Guarded by timekeeper_lock; single-word reads elsewhere.
extern unsigned long tick_usec;
extern unsigned long tick_nsec;

void ntp_init(void);
void ntp_clear(void);
u64 ntp_tick_length(void);
ktime_t ntp_get_next_leap(void);
int second_overflow(time64_t secs);
int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
		  struct audit_ntp_data *ad);
__END_DECLS
