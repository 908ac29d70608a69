// Clock sources: free-running counters that timekeeping reads, with the
// fixed-point factors that turn counter cycles into nanoseconds.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct clocksource;
struct module;

enum clocksource_ids {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER = 1,
	CSID_MAX = 2,
};

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_TSC = 1,
	VDSO_CLOCKMODE_PVCLOCK = 2,
	VDSO_CLOCKMODE_HVCLOCK = 3,
	VDSO_CLOCKMODE_MAX = 4,
};

#define CS_FLAG_CONTINUOUS 0x001UL
#define CS_FLAG_MUST_VERIFY 0x002UL
#define CS_FLAG_WATCHDOG 0x010UL
#define CS_FLAG_VALID_FOR_HRES 0x020UL
#define CS_FLAG_UNSTABLE 0x040UL
#define CS_FLAG_SUSPEND_NONSTOP 0x080UL
#define CS_FLAG_RESELECT 0x100UL
#define CS_FLAG_VERIFY_PERCPU 0x200UL

#define WD_DEFAULT_MARGIN_NS 31250000U
// Twice the longest delay the watchdog accepts between its two reads.
#define WD_MIN_MARGIN_NS 200000U
#define CLKSRC_NAME_SIZE 32
// Counters wider than 32 bits need their factor pair to cover no more.
#define CLOCKSOURCE_MAX_RANGE_SEC 600U

#define CLOCKSOURCE_MASK(bits) ((u64)((bits) < 64 ? ((1ULL << (bits)) - 1) : ~0ULL))

// Owned by the registering driver, which keeps it alive while registered.
// The registry fields (list, rating) are guarded by clocksource_mutex; the
// watchdog fields (wd_list, cs_last, wd_last, flags) by watchdog_lock.
struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	u32 uncertainty_margin;
	u64 max_cycles;
	const char *name;
	struct list_head list;
	int rating;
	enum clocksource_ids id;
	enum vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct list_head wd_list;
	u64 cs_last;
	u64 wd_last;
	struct module *owner;
};

static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}

__BEGIN_DECLS
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end);
// The tick-counter clock source's factor for a tick source counting
// cycles_per_second; shift stays that of "jiffies".
u32 refined_jiffies_mult(u32 cycles_per_second);
struct clocksource *clocksource_default_clock(void);
int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
// Takes cs out of use for good: never high resolution again, and rating
// 0 from the watchdog's next demotion pass.
void clocksource_mark_unstable(struct clocksource *cs);
// A stall the machine caused itself: the watchdog retakes its baselines.
void clocksource_touch_watchdog(void);
// Checks that cs counts in step on the other online CPUs; reports only.
void clocksource_verify_percpu(struct clocksource *cs);
int clocksource_done_booting(void);
struct clocksource *clocksource_current(void);
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
// Platform hook run first at every registration.
void clocksource_arch_init(struct clocksource *cs);
__END_DECLS

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

static inline void __clocksource_update_freq_hz(struct clocksource *cs, u32 hz)
{
	__clocksource_update_freq_scale(cs, 1, hz);
}

static inline void __clocksource_update_freq_khz(struct clocksource *cs, u32 khz)
{
	__clocksource_update_freq_scale(cs, 1000, khz);
}
