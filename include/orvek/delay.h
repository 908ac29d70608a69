// Sleeping for a time.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Sleeps at least msecs milliseconds; process context only.
void msleep(unsigned int msecs);
// Sleeps between min and max microseconds in the given task state.
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);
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
// xloops: the wait in units of 2^-32 seconds.
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
void ndelay(unsigned long nsecs);
// Switches the delays to the TSC once it drives the scheduler clock.
void use_tsc_delay(void);
__END_DECLS
