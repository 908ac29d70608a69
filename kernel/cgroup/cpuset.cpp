// Entry points of the cpusets service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/cpuset.h>

// Empty until the cpusets service is built.
extern "C" int cpuset_init(void)
{
	return 0;
}

// Empty until the cpusets service is built.
extern "C" void cpuset_init_smp(void)
{
}
