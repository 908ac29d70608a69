// Entry points of the address spaces service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/rmap.h>

// Empty until the address spaces service is built.
extern "C" void anon_vma_init(void)
{
}
