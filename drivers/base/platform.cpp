// Entry points of platform devices, empty until the device model builds
// them.
#include <orvek/errno.h>
#include <orvek/platform_device.h>

// Empty until the device model service is built: no device can be made.
extern "C" struct platform_device *platform_device_alloc(const char *name, int id)
{
	(void)name;
	(void)id;
	return nullptr;
}

// Empty until the device model service is built.
extern "C" int platform_device_add(struct platform_device *pdev)
{
	(void)pdev;
	return -ENOSYS;
}

// Empty until the device model service is built.
extern "C" void platform_device_put(struct platform_device *pdev)
{
	(void)pdev;
}
