// Entry points of the x86 processor support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/processor.h>

// Empty until the x86 processor support service is built.
extern "C" void arch_cpu_finalize_init(void)
{
}
