// Entry points of the x86 time initialisation service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/time.h>

// Empty until the x86 time initialisation service is built.
extern "C" void time_init(void)
{
}

void (*late_time_init)(void);
