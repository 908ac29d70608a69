// Context tracking: idle, interrupt and NMI entry and exit tell RCU, per
// CPU, whether it watches that CPU (include/orvek/context_tracking_state.h).
// Only the kernel and idle contexts are tracked; user and guest contexts do
// not move the record.
#pragma once

#include <orvek/compiler.h>
#include <orvek/context_tracking_state.h>

__BEGIN_DECLS
// Idle path; interrupts disabled (ct_idle_exit disables them itself).
void ct_idle_enter(void);
void ct_idle_exit(void);
// Interrupt and NMI entry and exit; they nest to any depth and may
// interrupt the idle transitions themselves.
void ct_irq_enter(void);
void ct_irq_exit(void);
void ct_nmi_enter(void);
void ct_nmi_exit(void);
// The same from any context, interrupts saved and disabled around them.
void ct_irq_enter_irqson(void);
void ct_irq_exit_irqson(void);
__END_DECLS
