#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void time_init(void);
void x86_late_time_init(void);
// The legacy tick (HPET channel 0 or the PIT) with its interrupt 0.
void hpet_time_init(void);
__END_DECLS

__BEGIN_DECLS
// Set by the time set-up when part of it must wait until later in boot.
extern void (*late_time_init)(void);
__END_DECLS
