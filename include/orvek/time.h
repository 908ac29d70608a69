// Time values as the system calls see them: the timezone, the calendar
// form, interval pairs and the copies between user space and the kernel.
#pragma once

#include <orvek/compiler.h>
#include <orvek/time64.h>
#include <orvek/types.h>
#include <uapi/orvek/time.h>
#include <uapi/orvek/timezone.h>

#ifndef __user
#define __user
#endif

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

// Broken-down time; tm_year counts from 1900, tm_mon from January = 0.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};

struct __kernel_timex;

// Wall times are settable below the ktime range in whole seconds less
// 30 years of uptime (8,277,292,036).
#define TIME_SETTOD_SEC_LIMIT (KTIME_SEC_MAX - 946080000LL)

static inline bool timespec64_settable(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < TIME_SETTOD_SEC_LIMIT;
}

static inline bool itimerspec64_valid(const struct itimerspec64 *its)
{
	return timespec64_valid(&its->it_interval) && timespec64_valid(&its->it_value);
}

__BEGIN_DECLS
// The system timezone. Written only by settimeofday, without a lock of
// its own; readers may see the two fields of different settings.
extern struct timezone sys_tz;

// Whether the caller may make the adjtimex request: -EPERM without the
// time-setting capability for anything but a read.
int adjtimex_permitted(const struct __kernel_timex *txc);
int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz);
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs);
unsigned long timespec64_to_jiffies(const struct timespec64 *value);
void jiffies_to_timespec64(const unsigned long jiffies, struct timespec64 *value);
struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

// User copies: 0 or -EFAULT; nothing is validated.
int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts);
int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts);
int get_old_timespec32(struct timespec64 *ts, const void __user *uts);
int put_old_timespec32(const struct timespec64 *ts, void __user *uts);
int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit);
int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit);
int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits);
int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits);
int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp);
int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc);
__END_DECLS
