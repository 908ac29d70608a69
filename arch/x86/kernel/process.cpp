// Entry points of the x86 entry service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/traps.h>

// Empty until the x86 entry service is built.
extern "C" void arch_post_acpi_subsys_init(void)
{
}
