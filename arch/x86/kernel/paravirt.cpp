// Entry points of the paravirtual operations service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/x86_init.h>

// Empty until the paravirtual operations service is built.
extern "C" void default_banner(void)
{
}
