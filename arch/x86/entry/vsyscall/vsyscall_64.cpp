// Entry points of the vsyscall page service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/vsyscall.h>

// Empty until the vsyscall page service is built.
extern "C" void map_vsyscall(void)
{
}
