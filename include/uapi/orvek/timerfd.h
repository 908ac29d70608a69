// Timer descriptors: creation flags, arming flags and the set-ticks
// request. Close-on-exec and non-blocking share their values with the
// open flags.
#pragma once

#define TFD_NONBLOCK 0x800
#define TFD_CLOEXEC 0x80000

// timerfd_settime: the value is an absolute time of the timer's clock;
// with it on a real-time clock, a set of that clock cancels the timer.
#define TFD_TIMER_ABSTIME 0x1
#define TFD_TIMER_CANCEL_ON_SET 0x2

// Writes 8 bytes: the expiration count a following read returns.
#define TFD_IOC_SET_TICKS 0x40085400U
