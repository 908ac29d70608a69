#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct clock_event_device;

__BEGIN_DECLS
void time_init(void);
// The x86 timer start-up in its order; installed as late_time_init.
void x86_late_time_init(void);
// The default timer_init: HPET channel 0, else the PIT, on line 0.
void hpet_time_init(void);
// True when the PIT was set up as the boot tick device.
bool pit_timer_init(void);
// The device the legacy timer interrupt (line 0) serves; set at boot.
extern struct clock_event_device *global_clock_event;
__END_DECLS

__BEGIN_DECLS
// Set by the time set-up when part of it must wait until later in boot.
extern void (*late_time_init)(void);
__END_DECLS
