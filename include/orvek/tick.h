// Tick devices, tick scheduling and the tick hooks of interrupt entry and
// exit.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct clock_event_device;
struct cpumask;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

// One per CPU, touched only by its CPU with interrupts disabled;
// installation and shutdown also hold clockevents_lock.
struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

#define DO_TIMER_CPU_BOOT (-2)
#define DO_TIMER_CPU_NONE (-1)

// One jiffy in nanoseconds at HZ 1000.
#define TICK_NSEC_PERIOD 1000000LL

enum tick_broadcast_mode {
	TICK_BROADCAST_OFF = 0,
	TICK_BROADCAST_ON = 1,
	TICK_BROADCAST_FORCE = 2,
};

enum tick_broadcast_state {
	TICK_BROADCAST_EXIT = 0,
	TICK_BROADCAST_ENTER = 1,
};

__BEGIN_DECLS
// The CPU that advances jiffies and wall time; DO_TIMER_CPU_BOOT until the
// first tick device is set up.
extern int tick_do_timer_cpu;
// Monotonic time of the next periodic tick; written under jiffies_lock
// with jiffies_seq open.
extern ktime_t tick_next_period;
extern raw_spinlock_t jiffies_lock;
extern seqcount_t jiffies_seq;

// First hardirq level entered from idle: catch up jiffies and the tick.
void tick_irq_enter(void);
// Interrupt left on an idle CPU: recompute the next tick event.
void tick_nohz_irq_exit(void);

void tick_init(void);
// Whether this CPU's tick runs in one-shot mode.
bool tick_oneshot_mode_active(void);
// Told after the timekeeping clock source changed.
void tick_clock_notify(void);
// A one-shot capable device arrived: re-check the mode at the next tick.
void tick_oneshot_notify(void);
// Called from the tick: switch to high resolution or NOHZ when possible.
int tick_check_oneshot_change(int allow_nohz);

// Tick devices, called by the clock event layer under clockevents_lock.
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *newdev);
struct tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
int tick_broadcast_oneshot_control(enum tick_broadcast_state state);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_handover_do_timer(void);
void tick_shutdown(unsigned int cpu);
void tick_suspend_local(void);
void tick_resume_local(void);
void tick_suspend(void);
void tick_resume(void);

// One-shot layer.
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
// This CPU's device to one-shot mode under hrtimer_interrupt.
int tick_init_highres(void);
int tick_program_event(ktime_t expires, int force);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event);
void tick_resume_oneshot(void);

// Broadcast layer.
void tick_install_broadcast_device(struct clock_event_device *dev, int cpu);
int tick_is_broadcast_device(struct clock_event_device *dev);
struct tick_device *tick_get_broadcast_device(void);
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu);
int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq);
bool tick_broadcast_oneshot_available(void);
int tick_broadcast_oneshot_active(void);
void tick_broadcast_switch_to_oneshot(void);
void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast);
void tick_handle_periodic_broadcast(struct clock_event_device *dev);
// Periodic broadcast on, off or forced for the calling CPU.
void tick_broadcast_control(enum tick_broadcast_mode mode);
void tick_broadcast_offline(unsigned int cpu);
void tick_suspend_broadcast(void);
void tick_resume_broadcast(void);
bool tick_resume_check_broadcast(void);
int __tick_broadcast_oneshot_control(enum tick_broadcast_state state);
void tick_broadcast_init(void);

// Tick scheduling, called by the idle loop.
void tick_nohz_idle_enter(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_nohz_idle_exit(void);
void tick_sched_timer_dying(int cpu);
// High-resolution mode: the tick emulated by a per-CPU hrtimer.
void tick_setup_sched_timer(void);
// Catches jiffies up to now; the do-timer CPU's ticks call it.
void tick_do_update_jiffies64(ktime_t now);
__END_DECLS
