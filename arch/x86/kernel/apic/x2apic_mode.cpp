// Entry points of the x2APIC mode control service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/apic.h>

// Empty until the x2APIC mode control service is built.
extern "C" void check_x2apic(void)
{
}

// The processor runs its local APIC in x2APIC mode; set only during boot.
int x2apic_mode;
