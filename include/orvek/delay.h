// Sleeping for a time.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Sleeps at least msecs milliseconds; process context only.
void msleep(unsigned int msecs);
// Busy-waits at least usecs microseconds.
void udelay(unsigned long usecs);
__END_DECLS

__BEGIN_DECLS
// Busy-waits at least usecs microseconds; any context.
void udelay(unsigned long usecs);
// Reads the delay timer (the TSC); negative when there is none.
int read_current_timer(unsigned long *timer_val);
// Busy-waits for the given number of delay-loop iterations.
void __delay(unsigned long loops);
__END_DECLS
