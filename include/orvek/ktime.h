// Nanosecond time values of the monotonic clock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef s64 ktime_t;
typedef int clockid_t;

#define KTIME_MAX ((ktime_t)~((u64)1 << 63))
#define KTIME_MIN (-KTIME_MAX - 1)
#define KTIME_SEC_MAX (KTIME_MAX / NSEC_PER_SEC)

#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define USEC_PER_MSEC 1000L
#define MSEC_PER_SEC 1000L
#define USEC_PER_SEC 1000000L

__BEGIN_DECLS
// The monotonic clock: nanoseconds since boot; never goes back.
ktime_t ktime_get(void);
// Monotonic time readable from any context, NMI included.
u64 ktime_get_mono_fast_ns(void);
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

static inline ktime_t ktime_add(ktime_t a, ktime_t b)
{
	return (ktime_t)((u64)a + (u64)b);
}

// Saturates at KTIME_MAX instead of wrapping into the past.
static inline ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = ktime_add(lhs, rhs);
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

static inline s64 ktime_to_ns(ktime_t kt)
{
	return kt;
}

static inline ktime_t ns_to_ktime(u64 ns)
{
	return (ktime_t)ns;
}

static inline ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (unlikely(secs >= KTIME_SEC_MAX))
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}
