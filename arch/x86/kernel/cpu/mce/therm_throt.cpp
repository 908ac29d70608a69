// Entry points of the thermal interrupt support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/mce.h>

// Empty until the thermal interrupt support service is built.
extern "C" void therm_lvt_init(void)
{
}
