// Clock event devices: programmable timers that raise an interrupt at a
// requested time, driven by the tick layer.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct cpumask;
struct module;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

#define CE_FEAT_PERIODIC 0x01U
#define CE_FEAT_ONESHOT 0x02U
#define CE_FEAT_KTIME 0x04U
#define CE_FEAT_C3STOP 0x08U
#define CE_FEAT_DUMMY 0x10U
#define CE_FEAT_DYNIRQ 0x20U
#define CE_FEAT_PERCPU 0x40U
#define CE_FEAT_HRTIMER 0x80U

__BEGIN_DECLS
struct clock_event_device;
// The system-wide tick device (HPET or PIT) until per-CPU devices take
// over; none before the tick layer installs one.
extern struct clock_event_device *global_clock_event;
__END_DECLS

// No conversion yields less; shorter deltas are noise to the device.
#define CE_MIN_DELTA_FLOOR_NS 1000ULL

// Owned by the driver, kept alive while registered. Programming and state
// changes run on the owning CPU with interrupts disabled.
struct clock_event_device {
	void (*event_handler)(struct clock_event_device *dev);
	int (*set_next_event)(unsigned long ticks, struct clock_event_device *dev);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries;
	int (*set_state_periodic)(struct clock_event_device *dev);
	int (*set_state_oneshot)(struct clock_event_device *dev);
	int (*set_state_oneshot_stopped)(struct clock_event_device *dev);
	int (*set_state_shutdown)(struct clock_event_device *dev);
	int (*tick_resume)(struct clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *dev);
	void (*resume)(struct clock_event_device *dev);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list;
	struct module *owner;
};

static inline enum clock_event_state clockevent_get_state(const struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}

static inline void clockevent_set_state(struct clock_event_device *dev, enum clock_event_state state)
{
	dev->state_use_accessors = state;
}

__BEGIN_DECLS
void clockevents_config(struct clock_event_device *dev, u32 freq);
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *dev);
int clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_handle_noop(struct clock_event_device *dev);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
void clockevents_register_device(struct clock_event_device *dev);
// freq in Hz, the deltas in device ticks.
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
int clockevents_update_freq(struct clock_event_device *dev, u32 freq);
int __clockevents_update_freq(struct clock_event_device *dev, u32 freq);
// The tick layer's hand-over: old goes to the released list, dev is shut down.
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *dev);
void clockevents_suspend(void);
void clockevents_resume(void);
void tick_offline_cpu(unsigned int cpu);
void tick_cleanup_dead_cpu(int cpu);

static inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}
__END_DECLS
