// Entry points of the software RAID service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/raid/detect.h>

// Empty until the software RAID service is built.
extern "C" void md_run_setup(void)
{
}
