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
