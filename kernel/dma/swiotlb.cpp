// Entry points of the bounce buffers service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/swiotlb.h>

// Empty until the bounce buffers service is built.
extern "C" unsigned long swiotlb_size_or_default(void)
{
	return 0;
}
