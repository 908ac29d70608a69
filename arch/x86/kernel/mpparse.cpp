// Entry points of the MP tables service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/mpspec.h>

// Empty until the MP tables service is built.
extern "C" void default_find_smp_config(void)
{
}

// Empty until the MP tables service is built.
extern "C" void default_get_smp_config(unsigned int early)
{
}

// Empty until the MP tables service is built.
extern "C" void e820__memblock_alloc_reserved_mpc_new(void)
{
}
