// Entry points of the vSMP guest support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/apic.h>

// Empty until the vSMP guest support service is built.
extern "C" void vsmp_init(void)
{
}
