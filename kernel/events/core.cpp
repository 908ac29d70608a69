// Entry points of the performance events service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/perf_event.h>

// Empty until the performance events service is built.
extern "C" void perf_event_init(void)
{
}
