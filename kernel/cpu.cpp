// Entry points of the CPU hot-plug service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/cpu.h>

// Empty until the CPU hot-plug service is built.
extern "C" void boot_cpu_hotplug_init(void)
{
}
