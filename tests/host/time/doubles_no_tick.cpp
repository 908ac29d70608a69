// Binaries without tick devices: the clock-source registry's questions
// to the tick layer get the answers of a CPU still ticking periodically.
#include <orvek/tick.h>

extern "C" {
bool tick_oneshot_mode_active(void)
{
	return false;
}

void tick_clock_notify(void)
{
}
}
