// The tick counter. jiffies advances HZ times a second and starts 300
// seconds before its low 32 bits wrap, so that wrap bugs show up early.
// Compare values only through the time_* macros: they take the signed
// difference and stay right across a wrap.
#pragma once

#include <orvek/compiler.h>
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

static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	return (unsigned long)m * HZ / 1000;
}

static inline unsigned int jiffies_to_msecs(unsigned long j)
{
	return (unsigned int)(j * 1000 / HZ);
}


__BEGIN_DECLS
int register_refined_jiffies(long clock_tick_rate);
__END_DECLS
