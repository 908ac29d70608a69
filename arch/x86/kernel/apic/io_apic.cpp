// Entry points of the IO-APIC service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/io_apic.h>

// Empty until the IO-APIC service is built.
extern "C" void io_apic_init_mappings(void)
{
}
