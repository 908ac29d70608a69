// Entry points of the real-mode trampoline service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/realmode.h>

// Empty until the real-mode trampoline service is built.
extern "C" void reserve_real_mode(void)
{
}
