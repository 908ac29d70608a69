// Entry points of the contiguous DMA memory service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/dma-map-ops.h>

// Empty until the contiguous DMA memory service is built.
extern "C" void dma_contiguous_reserve(phys_addr_t addr_limit)
{
}
