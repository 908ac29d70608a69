// The hrtimer tests run without tick devices. The switch to
// high-resolution mode happens when a test allows it, and device
// programming is recorded, failing on request as for a time already past.
#include <vector>

#include "doubles_hrtimer_tick.h"

#include <orvek/errno.h>
#include <orvek/tick.h>

namespace hrtick {
bool allow_switch;
int fail_unforced;
std::vector<Program> programs;
} // namespace hrtick

extern "C" {
int tick_check_oneshot_change(int)
{
	bool ret = hrtick::allow_switch;
	hrtick::allow_switch = false;
	return ret;
}

int tick_init_highres(void)
{
	return 0;
}

void tick_setup_sched_timer(void)
{
}

int tick_program_event(ktime_t expires, int force)
{
	hrtick::programs.push_back({expires, force != 0});
	if (!force && hrtick::fail_unforced > 0) {
		hrtick::fail_unforced--;
		return -ETIME;
	}
	return 0;
}
}
