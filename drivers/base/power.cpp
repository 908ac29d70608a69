// The least of device power management: the device PM list, which keeps
// devices in the order they must be suspended (reverse) and resumed, the
// "power" attribute group of each device, and runtime PM reduced to its
// usage count. No suspend or runtime-PM engine walks these yet.
//
// Context: process context; dpm_list_mtx guards the list and every
// device's power.entry.
#include <orvek/err.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/sysfs.h>

#include "base.h"

static LIST_HEAD(dpm_list);
static DEFINE_MUTEX(dpm_list_mtx);

extern "C" void device_pm_lock(void)
{
	mutex_lock(&dpm_list_mtx);
}

extern "C" void device_pm_unlock(void)
{
	mutex_unlock(&dpm_list_mtx);
}

extern "C" void pm_runtime_init(struct device *dev)
{
	atomic_set(&dev->power.usage_count, 0);
}

extern "C" void device_pm_init(struct device *dev)
{
	if (!dev->power.lock_initialised) {
		spin_lock_init(&dev->power.lock);
		dev->power.lock_initialised = true;
	}
	dev->power.is_prepared = false;
	INIT_LIST_HEAD(&dev->power.entry);
	pm_runtime_init(dev);
}

extern "C" void device_pm_add(struct device *dev)
{
	if (dev->power.no_pm_required)
		return;
	mutex_guard g(&dpm_list_mtx);
	list_add_tail(&dev->power.entry, &dpm_list);
	dev->power.in_dpm_list = true;
}

extern "C" void device_pm_remove(struct device *dev)
{
	if (dev->power.no_pm_required)
		return;
	mutex_guard g(&dpm_list_mtx);
	list_del_init(&dev->power.entry);
	dev->power.in_dpm_list = false;
}

// Callers hold dpm_list_mtx (device_pm_lock).
extern "C" void device_pm_move_before(struct device *deva, struct device *devb)
{
	list_move_tail(&deva->power.entry, &devb->power.entry);
}

extern "C" void device_pm_move_after(struct device *deva, struct device *devb)
{
	list_move(&deva->power.entry, &devb->power.entry);
}

extern "C" void device_pm_move_last(struct device *dev)
{
	if (dev->power.in_dpm_list)
		list_move_tail(&dev->power.entry, &dpm_list);
}

// The directory exists for every device; its files come with the
// suspend and runtime-PM engines that serve them.
static struct attribute *power_attrs[] = {
	nullptr,
};

static const struct attribute_group pm_attr_group = {
	.name = "power",
	.attrs = power_attrs,
};

extern "C" int dpm_sysfs_add(struct device *dev)
{
	if (dev->power.no_pm_required)
		return 0;
	return sysfs_create_group(&dev->kobj, &pm_attr_group);
}

extern "C" void dpm_sysfs_remove(struct device *dev)
{
	if (dev->power.no_pm_required)
		return;
	sysfs_remove_group(&dev->kobj, &pm_attr_group);
}

extern "C" void pm_runtime_get_noresume(struct device *dev)
{
	atomic_inc(&dev->power.usage_count);
}

extern "C" void pm_runtime_put_noidle(struct device *dev)
{
	atomic_add_unless(&dev->power.usage_count, -1, 0);
}

// No runtime-PM work is ever queued, so there is none to wait for.
extern "C" void pm_runtime_barrier(struct device *dev)
{
	(void)dev;
}

extern "C" void pm_runtime_reinit(struct device *dev)
{
	(void)dev;
}

extern "C" void pm_runtime_remove(struct device *dev)
{
	(void)dev;
}
