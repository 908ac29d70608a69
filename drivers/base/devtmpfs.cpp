// Entry points of the devtmpfs service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/device.h>

// Empty until the devtmpfs service is built.
extern "C" int devtmpfs_mount(void)
{
	return 0;
}
