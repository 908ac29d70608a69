// Start of the device model, once at boot before the initcalls: the
// sysfs roots it owns (devices, dev, bus, class, firmware, hypervisor),
// devtmpfs, and the platform bus.
#include <orvek/backing-dev.h>
#include <orvek/err.h>
#include <orvek/device.h>
#include <orvek/kobject.h>

#include "base.h"

struct kobject *firmware_kobj;
struct kobject *hypervisor_kobj;

extern "C" int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	if (!firmware_kobj)
		return -ENOMEM;
	return 0;
}

extern "C" int hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	if (!hypervisor_kobj)
		return -ENOMEM;
	return 0;
}

extern "C" void driver_init(void)
{
	noop_backing_dev_info_init();
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	hypervisor_init();
	platform_bus_init();
	// The auxiliary and container buses and the CPU, memory and node
	// devices come with their own device-model work.
	auxiliary_bus_init();
	cpu_dev_init();
	memory_dev_init();
	node_dev_init();
	container_dev_init();
}
