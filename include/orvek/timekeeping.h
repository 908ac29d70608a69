// The timekeeper: monotonic, real, boot and TAI time from the current
// clock source, read without locks through a sequence count.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/time64.h>
#include <orvek/types.h>

struct __kernel_timex;
struct clocksource;

enum tk_offsets {
	TK_OFFS_REAL,
	TK_OFFS_BOOT,
	TK_OFFS_TAI,
	TK_OFFS_MAX,
};

__BEGIN_DECLS
void timekeeping_init(void);
// The platform's battery-backed wall clock; 0 when it has none.
void read_persistent_clock64(struct timespec64 *ts);
ktime_t ktime_get_raw(void);
void ktime_get_real_ts64(struct timespec64 *ts);
time64_t ktime_get_real_seconds(void);
void update_wall_time(void);
// Advances jiffies by ticks and the load average; the do-timer CPU only.
void do_timer(unsigned long ticks);
// The current clock source can drive one-shot (high-resolution) ticks.
bool timekeeping_valid_for_hres(void);
int timekeeping_inject_offset(const struct timespec64 *ts);
int do_adjtimex(struct __kernel_timex *txc);
// Installs clock as the timekeeping clock source; 0 when it is in use.
int timekeeping_notify(struct clocksource *clock);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
// A monotonic time on another clock; with 0, that clock's offset.
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
// Monotonic now; refreshes the three offsets when the clock-was-set
// sequence differs from *cwsseq, updating it.
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
// Sets the wall clock: 0, or -EINVAL for a time that is not settable or
// lies before boot.
int do_settimeofday64(const struct timespec64 *ts);
// Shifts the wall clock once by the timezone, for a hardware clock kept
// in local time.
void timekeeping_warp_clock(void);
// Wall and monotonic time as of the last tick.
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
// Publishes sys_tz to the user-visible time data (vDSO time data).
void update_vsyscall_tz(void);
// The persistent clock holds local time (set by the first timezone).
extern int persistent_clock_is_local;
__END_DECLS

static inline void ktime_get_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get());
}

static inline void ktime_get_raw_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get_raw());
}

static inline void ktime_get_boottime_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get_with_offset(TK_OFFS_BOOT));
}

static inline void ktime_get_clocktai_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get_with_offset(TK_OFFS_TAI));
}

static inline ktime_t ktime_get_real(void)
{
	return ktime_get_with_offset(TK_OFFS_REAL);
}

static inline ktime_t ktime_get_boottime(void)
{
	return ktime_get_with_offset(TK_OFFS_BOOT);
}

static inline ktime_t ktime_get_clocktai(void)
{
	return ktime_get_with_offset(TK_OFFS_TAI);
}
