// A settable stand-in for the timekeeper's readers, for code that only
// consumes time.
#include "fake_clock.h"

#include "kernel_names.h"

#include <orvek/timekeeping.h>

namespace fakeclock {
ktime_t mono;
ktime_t offs[TK_OFFS_MAX];
unsigned int seq = 1;
} // namespace fakeclock

extern "C" {
ktime_t ktime_get(void)
{
	return fakeclock::mono;
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	return fakeclock::mono + fakeclock::offs[offs];
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot, ktime_t *offs_tai)
{
	if (*cwsseq != fakeclock::seq) {
		*cwsseq = fakeclock::seq;
		*offs_real = fakeclock::offs[TK_OFFS_REAL];
		*offs_boot = fakeclock::offs[TK_OFFS_BOOT];
		*offs_tai = fakeclock::offs[TK_OFFS_TAI];
	}
	return fakeclock::mono;
}
}

extern "C" void timerfd_clock_was_set(void)
{
}
