// Entry points of the huge pages service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/hugetlb.h>

// Empty until the huge pages service is built.
extern "C" void hugetlb_cma_reserve(int order)
{
}
