#pragma once

#include <orvek/ktime.h>

namespace fakeclock {
extern ktime_t mono;
// Real, boot and TAI offsets; bump seq after changing them, as a clock
// setting would.
extern ktime_t offs[3];
extern unsigned int seq;
} // namespace fakeclock
