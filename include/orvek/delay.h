// Sleeping for a time.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Sleeps at least msecs milliseconds; process context only.
void msleep(unsigned int msecs);
// Busy-waits at least usecs microseconds.
void udelay(unsigned long usecs);
__END_DECLS
