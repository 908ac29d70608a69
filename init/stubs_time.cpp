// Placeholders for entry points of services that the time code calls and
// that other engineers are building; each is removed when its service
// merges.
#include <orvek/timerfd.h>
#include <orvek/workqueue.h>

// Timer descriptors: none exist yet, so none waits on a clock change.
void timerfd_clock_was_set(void)
{
}



// Timer wheel and scheduler: sleeping needs the tick and a task switch;
// until both exist the wait returns at once (temporary).
extern "C" void msleep(unsigned int msecs)
{
	(void)msecs;
}
