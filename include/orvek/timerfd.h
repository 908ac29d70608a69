// Timer file descriptors.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Cancels the waits of descriptors armed on real time with cancel-on-set.
void timerfd_clock_was_set(void);
__END_DECLS
