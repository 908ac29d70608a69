// Entry points of the MTRR support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/mtrr.h>

// Empty until the MTRR support service is built.
extern "C" void mtrr_bp_init(void)
{
}

// Empty until the MTRR support service is built.
extern "C" int mtrr_trim_uncached_memory(unsigned long end_pfn)
{
	return 0;
}
