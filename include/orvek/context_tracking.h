// Context tracking: interrupt entry and exit tell RCU whether it watches
// this CPU.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Interrupt entry and exit; they nest to any depth.
void ct_irq_enter(void);
void ct_irq_exit(void);
__END_DECLS
