// Sleeping for a time.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Sleeps at least msecs milliseconds; process context only.
void msleep(unsigned int msecs);
__END_DECLS

__BEGIN_DECLS
// Busy-waits at least usecs microseconds; any context.
void udelay(unsigned long usecs);
__END_DECLS
