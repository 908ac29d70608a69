// Entry points of the scheduler service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/preempt.h>

// Empty until the scheduler service is built.
extern "C" void preempt_count_set(int pc)
{
}
