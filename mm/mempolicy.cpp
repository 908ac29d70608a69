// Entry points of the NUMA memory policy service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/mempolicy.h>

// Empty until the NUMA memory policy service is built.
extern "C" void numa_policy_init(void)
{
}

// Empty until the NUMA memory policy service is built.
extern "C" void numa_default_policy(void)
{
}
