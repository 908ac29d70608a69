// Pure conversions between the kernel's time units and the calendar.
// Nothing here touches user memory or shared state.

#include <orvek/jiffies.h>
#include <orvek/time.h>
#include <orvek/time64.h>

// Gauss' method: shift the year to start in March so that the leap day
// is the year's last, then count days with the 367/12 month approximation.
extern "C" time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
			     unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	if ((int)(mon -= 2) <= 0) {
		mon += 12;
		year -= 1;
	}
	time64_t days = (time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + (time64_t)year * 365 -
			719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

#define SECS_PER_HOUR (60 * 60)
#define SECS_PER_DAY (SECS_PER_HOUR * 24)

// A computational calendar whose years start on March 1, so that the
// leap day ends the year; the day count is shifted to a March 1 far in
// the past so that all arithmetic is unsigned over the whole s64 range.
extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s64 days = totalsecs / SECS_PER_DAY;
	s64 rem = totalsecs - days * SECS_PER_DAY;

	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = (int)(rem / SECS_PER_HOUR);
	rem %= SECS_PER_HOUR;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);

	int wday = (int)((4 + days) % 7);
	if (wday < 0)
		wday += 7;
	result->tm_wday = wday;

	u64 udays = (u64)days + 2305843009213814918ULL;
	u64 u64tmp = 4 * udays + 3;
	u64 century = u64tmp / 146097;
	u32 day_of_century = (u32)((u64tmp % 146097) / 4);

	u32 u32tmp = 4 * day_of_century + 3;
	u64tmp = 2939745ULL * u32tmp;
	u32 year_of_century = (u32)(u64tmp >> 32);
	u32 day_of_year = (u32)u64tmp / 2939745 / 4;

	bool is_leap = year_of_century ? !(year_of_century % 4) : !(century % 4);

	u32tmp = 2141 * day_of_year + 132377;
	u32 month = u32tmp >> 16;
	u32 day = ((u16)u32tmp) / 2141;

	bool is_jan_or_feb = day_of_year >= 306;

	result->tm_year = (long)(100 * century + year_of_century + is_jan_or_feb - 6313183731941900ULL);
	result->tm_mon = (int)(is_jan_or_feb ? month - 12 : month);
	result->tm_yday = (int)(is_jan_or_feb ? day_of_year - 306 : day_of_year + 59 + is_leap);
	result->tm_mday = (int)day + 1;
}

extern "C" struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs)
{
	struct timespec64 res;

	set_normalized_timespec64(&res, (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec), (s64)lhs.tv_nsec + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

// Seconds beyond this would push the millisecond count past
// MAX_JIFFY_OFFSET; they are clamped to it in whole seconds.
#define MAX_SEC_IN_JIFFIES 2199023255L

extern "C" unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = (u64)value->tv_sec;
	long nsec = value->tv_nsec;

	if (value->tv_sec >= MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		nsec = 0;
	}
	return (unsigned long)(sec * MSEC_PER_SEC + ((u64)nsec + NSEC_PER_MSEC - 1) / NSEC_PER_MSEC);
}

extern "C" void jiffies_to_timespec64(const unsigned long jiffies, struct timespec64 *value)
{
	u64 ns = (u64)jiffies * NSEC_PER_MSEC;

	value->tv_sec = (time64_t)(ns / NSEC_PER_SEC);
	value->tv_nsec = (long)(ns % NSEC_PER_SEC);
}

extern "C" struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv;

	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}
