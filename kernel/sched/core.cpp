// Entry points of the scheduler service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/sched/init.h>
#include <orvek/wait_bit.h>

// Empty until the scheduler service is built, but for the bit-wait table.
extern "C" void sched_init(void)
{
	wait_bit_init();
}

// Empty until the scheduler service is built.
extern "C" void sched_init_smp(void)
{
}
