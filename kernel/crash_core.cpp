// Entry points of the crash dump support service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/crash_core.h>

// Empty until the crash dump support service is built.
extern "C" int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

// Empty until the crash dump support service is built.
extern "C" int parse_crashkernel_high(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

// Empty until the crash dump support service is built.
extern "C" int parse_crashkernel_low(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

// Set by the architecture set-up when a crash kernel is reserved.
struct resource crashk_res = {0, 0, "Crash kernel", 0};
struct resource crashk_low_res = {0, 0, "Crash kernel", 0};
