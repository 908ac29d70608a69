// Tick hooks of interrupt entry and exit.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// First hardirq level entered from idle: catch up jiffies and the tick.
void tick_irq_enter(void);
// Interrupt left on an idle CPU: recompute the next tick event.
void tick_nohz_irq_exit(void);
__END_DECLS
