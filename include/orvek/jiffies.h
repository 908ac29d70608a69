// The tick counter. jiffies advances HZ times a second and starts 300
// seconds before its low 32 bits wrap, so that wrap bugs show up early.
// Compare values only through the time_* macros: they take the signed
// difference and stay right across a wrap.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/types.h>

#define HZ 1000
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

__BEGIN_DECLS
// Written by the timer interrupt only.
extern volatile unsigned long jiffies;
__END_DECLS

#define time_after(a, b) ((long)((unsigned long)(b) - (unsigned long)(a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((unsigned long)(a) - (unsigned long)(b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_in_range_open(a, b, c) (time_after_eq(a, b) && time_before(a, c))

#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
#define time_is_before_eq_jiffies(a) time_after_eq(jiffies, a)
#define time_is_after_eq_jiffies(a) time_before_eq(jiffies, a)

// The cap of conversions into jiffies: half the signed range, less one,
// so that a timeout added to jiffies still compares correctly.
#define MAX_JIFFY_OFFSET ((unsigned long)((__LONG_MAX__ >> 1) - 1))

// Exact at 1000 Hz: a jiffy is a millisecond. A count with bit 31 set
// is a negative int timeout and waits as long as possible.
static inline unsigned long msecs_to_jiffies(const unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return m;
}

static inline unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)j;
}

static inline unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)(j * USEC_PER_MSEC);
}

static inline u64 jiffies64_to_msecs(const u64 j)
{
	return j;
}

static inline u64 jiffies64_to_nsecs(const u64 j)
{
	return j * NSEC_PER_MSEC;
}

// Rounds up to whole milliseconds; above the 32-bit microsecond image
// of MAX_JIFFY_OFFSET the answer is MAX_JIFFY_OFFSET.
static inline unsigned long usecs_to_jiffies(const unsigned int u)
{
	if (u > 4294965296U)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + USEC_PER_MSEC - 1) / USEC_PER_MSEC;
}

static inline unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)(n / NSEC_PER_MSEC);
}

static inline u64 nsecs_to_jiffies64(u64 n)
{
	return n / NSEC_PER_MSEC;
}

// clock_t counts 1/100 s (USER_HZ).
static inline long jiffies_to_clock_t(unsigned long x)
{
	return (long)(((u64)x * NSEC_PER_MSEC) / (NSEC_PER_SEC / 100));
}

static inline u64 jiffies_64_to_clock_t(u64 x)
{
	return (x * NSEC_PER_MSEC) / (NSEC_PER_SEC / 100);
}

// Saturates where the product by 10 would wrap.
static inline unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0UL / (HZ / 100))
		return ~0UL;
	return x * (HZ / 100);
}

static inline u64 nsec_to_clock_t(u64 x)
{
	return x / (NSEC_PER_SEC / 100);
}

__BEGIN_DECLS
int register_refined_jiffies(long clock_tick_rate);
__END_DECLS
