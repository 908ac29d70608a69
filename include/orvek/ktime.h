// Nanosecond time values of the monotonic clock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef s64 ktime_t;

#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define USEC_PER_MSEC 1000L
#define MSEC_PER_SEC 1000L

__BEGIN_DECLS
// The monotonic clock: nanoseconds since boot; never goes back.
ktime_t ktime_get(void);
__END_DECLS

static inline ktime_t ktime_sub(ktime_t a, ktime_t b)
{
	return a - b;
}

static inline s64 ktime_to_us(ktime_t kt)
{
	return kt / NSEC_PER_USEC;
}

static inline s64 ktime_us_delta(ktime_t later, ktime_t earlier)
{
	return ktime_to_us(ktime_sub(later, earlier));
}

__BEGIN_DECLS
// Monotonic nanoseconds, usable from any context.
u64 ktime_get_mono_fast_ns(void);
__END_DECLS
