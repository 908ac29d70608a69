// Entry points of the softirqs service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/interrupt.h>

// Empty until the softirqs service is built.
extern "C" void softirq_init(void)
{
}
