// Entry points of the local APIC service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/apic.h>

// Empty until the local APIC service is built.
extern "C" void init_apic_mappings(void)
{
}
