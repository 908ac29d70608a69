// Timer file descriptors.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Called by timekeeping after the real-time clock was set: descriptors
// armed on real time with cancel-on-set become readable and report
// -ECANCELED.
void timerfd_clock_was_set(void);
// Called by timekeeping on resume: runs timerfd_clock_was_set from the
// system workqueue.
void timerfd_resume(void);
__END_DECLS
