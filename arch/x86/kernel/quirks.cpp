// Entry points of the chipset quirks service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/x86_init.h>

// Empty until the chipset quirks service is built.
extern "C" void early_platform_quirks(void)
{
}
