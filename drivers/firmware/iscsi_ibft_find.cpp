// Entry points of the iBFT firmware table service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/iscsi_ibft.h>

// Empty until the iBFT firmware table service is built.
extern "C" void reserve_ibft_region(void)
{
}
