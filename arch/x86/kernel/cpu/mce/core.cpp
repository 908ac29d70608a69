// Entry points of the machine-check support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/mce.h>

// Empty until the machine-check support service is built.
extern "C" void mcheck_init(void)
{
}
