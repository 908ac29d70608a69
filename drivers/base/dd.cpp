// Entry points of the device model service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/device.h>

// Empty until the device model service is built.
extern "C" void wait_for_device_probe(void)
{
}

// Empty until the device model service is built.
extern "C" int driver_probe_done(void)
{
	return 0;
}
