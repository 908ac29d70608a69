// The 8253/8254 programmable interval timer: channel 0 as a clock event
// device.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#define PIT_MODE 0x43
#define PIT_CH0 0x40
#define PIT_CH2 0x42
// One jiffy at HZ 1000 in PIT input cycles.
#define PIT_LATCH ((1193182 + 1000 / 2) / 1000)

struct clock_event_device;

__BEGIN_DECLS
// Serialises every port sequence on the PIT's channel 0.
extern raw_spinlock_t i8253_lock;
extern struct clock_event_device i8253_clockevent;
// Registers the PIT as this CPU's clock event device; oneshot also
// offers one-shot mode.
void clockevent_i8253_init(bool oneshot);
// Stops channel 0.
void clockevent_i8253_disable(void);
__END_DECLS
