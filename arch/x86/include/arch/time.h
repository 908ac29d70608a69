#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void time_init(void);
__END_DECLS

__BEGIN_DECLS
// Set by the time set-up when part of it must wait until later in boot.
extern void (*late_time_init)(void);
__END_DECLS
