// Entry points of the TSC service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/tsc.h>

// Empty until the TSC service is built.
extern "C" void tsc_early_init(void)
{
}

// Empty until the TSC service is built.
extern "C" unsigned long calibrate_delay_is_known(void)
{
	return 0;
}
