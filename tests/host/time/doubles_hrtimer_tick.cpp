// The hrtimer tests run without tick devices: every CPU stays in
// low-resolution mode, so nothing is ever programmed.
#include <orvek/tick.h>

extern "C" {
int tick_check_oneshot_change(int)
{
	return 0;
}

int tick_init_highres(void)
{
	return -1;
}

void tick_setup_sched_timer(void)
{
}

int tick_program_event(ktime_t, int)
{
	return 0;
}
}
