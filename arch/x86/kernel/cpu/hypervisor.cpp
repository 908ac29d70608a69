// Entry points of the hypervisor detection service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/hypervisor.h>

// Empty until the hypervisor detection service is built.
extern "C" void init_hypervisor_platform(void)
{
}
