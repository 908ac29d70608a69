// Entry points of services that are not built yet, as the time code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <orvek/timerfd.h>
#include <orvek/workqueue.h>

// Timer descriptors: none exist yet, so none waits on a clock change.
void timerfd_clock_was_set(void)
{
}



