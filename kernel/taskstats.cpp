// Entry points of the task statistics service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/taskstats.h>

// Empty until the task statistics service is built.
extern "C" void taskstats_init_early(void)
{
}
