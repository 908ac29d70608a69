// Entry points of the x86 exception entry service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/traps.h>

// Empty until the x86 exception entry service is built.
extern "C" void trap_init(void)
{
}
