// Entry points of the secondary processor bring-up service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/smp.h>

// Empty until the secondary processor bring-up service is built.
extern "C" void smp_prepare_boot_cpu(void)
{
}

// Empty until the secondary processor bring-up service is built.
extern "C" void smp_prepare_cpus(unsigned int max_cpus)
{
}

// Empty until the secondary processor bring-up service is built.
extern "C" void prefill_possible_map(void)
{
}
