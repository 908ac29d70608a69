// Entry points of the trusted boot service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/tboot.h>

// Empty until the trusted boot service is built.
extern "C" void tboot_probe(void)
{
}
