// Entry points of the control groups service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/cgroup.h>

// Empty until the control groups service is built.
extern "C" int cgroup_init_early(void)
{
	return 0;
}

// Empty until the control groups service is built.
extern "C" int cgroup_init(void)
{
	return 0;
}
