// Entry points of the parallel data service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/padata.h>

// Empty until the parallel data service is built.
extern "C" void padata_init(void)
{
}
