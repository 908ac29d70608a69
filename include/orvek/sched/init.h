#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void sched_init(void);
void sched_init_smp(void);
void housekeeping_init(void);
void sched_clock_init(void);
__END_DECLS
