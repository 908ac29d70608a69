// Tick devices, tick scheduling and the tick hooks of interrupt entry and
// exit.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// First hardirq level entered from idle: catch up jiffies and the tick.
void tick_irq_enter(void);
// Interrupt left on an idle CPU: recompute the next tick event.
void tick_nohz_irq_exit(void);

void tick_init(void);
// Whether this CPU's tick runs in one-shot mode.
bool tick_oneshot_mode_active(void);
// Told after the timekeeping clock source changed.
void tick_clock_notify(void);
__END_DECLS

__BEGIN_DECLS
// Tickless idle bookkeeping around the idle loop.
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
// Whether the last idle period was ended by the tick.
bool tick_nohz_idle_got_tick(void);
bool tick_nohz_tick_stopped(void);
__END_DECLS
