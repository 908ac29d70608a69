// Probing and binding: matching devices with drivers, the probe proper
// and its unwinding, unbinding, deferred probing with its retry worker
// and timeout, and asynchronous probing.
//
// Context: process context. The device lock (and, when the bus asks,
// the parent's, taken first) is held across probe and removal.
// deferred_probe_mutex guards both deferred lists and every device's
// deferred_probe_reason.
#include <orvek/err.h>
#include <orvek/async.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/cmdline.h>
#include <orvek/init.h>
#include <orvek/kasprintf.h>
#include <orvek/kstrtox.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/wait.h>
#include <arch/pgtable.h>
#include <orvek/workqueue.h>

#include "base.h"

static DEFINE_MUTEX(deferred_probe_mutex);
static LIST_HEAD(deferred_probe_pending_list);
static LIST_HEAD(deferred_probe_active_list);
static atomic_t deferred_trigger_count = ATOMIC_INIT(0);
static bool initcalls_done;
// Written once by the late start-up step; triggers before it do nothing.
static bool driver_deferred_probe_enable;
// While set every probe defers: devices are being shut down.
static bool defer_all_probes;
static int driver_deferred_probe_timeout = 10;

static atomic_t probe_count = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

static char async_probe_drv_names[256];
static bool async_probe_default;

static void deferred_probe_work_func(struct work_struct *work)
{
	struct device *dev;
	struct device_private *p;

	(void)work;
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		p = list_first_entry(&deferred_probe_active_list, typeof(*dev->p), deferred_probe);
		dev = p->device;
		list_del_init(&p->deferred_probe);
		get_device(dev);
		kfree(p->deferred_probe_reason);
		p->deferred_probe_reason = nullptr;
		mutex_unlock(&deferred_probe_mutex);
		device_pm_move_to_tail(dev);
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}
static DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

extern "C" void driver_deferred_probe_add(struct device *dev)
{
	if (!dev->can_match)
		return;
	mutex_guard g(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe))
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
}

extern "C" void driver_deferred_probe_del(struct device *dev)
{
	mutex_guard g(&deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe)) {
		list_del_init(&dev->p->deferred_probe);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;
	}
}

extern "C" void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;
	{
		mutex_guard g(&deferred_probe_mutex);
		atomic_inc(&deferred_trigger_count);
		list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	}
	queue_work(system_unbound_wq, &deferred_probe_work);
}

extern "C" void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

extern "C" void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

extern "C" void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	const char *drv = dev_driver_string(dev);
	char *reason;

	mutex_guard g(&deferred_probe_mutex);
	reason = kasprintf(GFP_KERNEL, "%s: %pV", drv, vaf);
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = reason;
}

static void deferred_probe_timeout_work_func(struct work_struct *work)
{
	struct device_private *p;

	(void)work;
	fw_devlink_drivers_done();
	driver_deferred_probe_timeout = 0;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	mutex_guard g(&deferred_probe_mutex);
	list_for_each_entry(p, &deferred_probe_pending_list, deferred_probe)
		dev_info(p->device, "deferred probe pending\n");
}
static DECLARE_DELAYED_WORK(deferred_probe_timeout_work, deferred_probe_timeout_work_func);

extern "C" void deferred_probe_extend_timeout(void)
{
	// Only a timeout that is still pending is pushed out; once it has
	// fired, drivers registering later do not bring it back.
	if (cancel_delayed_work(&deferred_probe_timeout_work)) {
		schedule_delayed_work(&deferred_probe_timeout_work, driver_deferred_probe_timeout * HZ);
		pr_debug("Extended deferred probe timeout by %d secs\n", driver_deferred_probe_timeout);
	}
}

extern "C" int driver_deferred_probe_check_state(struct device *dev)
{
	if (!initcalls_done || driver_deferred_probe_timeout)
		return -EPROBE_DEFER;
	dev_warn(dev, "deferred probe timeout, ignoring dependency\n");
	return -ETIMEDOUT;
}

// The late start-up step: built-in drivers have registered, so deferred
// devices are retried, twice: once before and once after initcalls_done
// is set, so providers that check it can give up on missing suppliers.
static int deferred_probe_initcall(void)
{
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	if (driver_deferred_probe_timeout > 0)
		schedule_delayed_work(&deferred_probe_timeout_work, driver_deferred_probe_timeout * HZ);
	return 0;
}
late_initcall(deferred_probe_initcall);

static int deferred_probe_timeout_setup(char *str)
{
	int timeout;

	if (!kstrtoint(str, 10, &timeout))
		driver_deferred_probe_timeout = timeout;
	return 1;
}
__setup("deferred_probe_timeout=", deferred_probe_timeout_setup);

static int save_async_options(char *buf)
{
	if (strlen(buf) >= sizeof(async_probe_drv_names))
		pr_warn("Too long list of driver names for 'driver_async_probe'!\n");
	strscpy(async_probe_drv_names, buf, sizeof(async_probe_drv_names));
	async_probe_default = parse_option_str(async_probe_drv_names, "*");
	return 1;
}
__setup("driver_async_probe=", save_async_options);

static bool driver_allows_async_probing(struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		if (parse_option_str(async_probe_drv_names, drv->name) != async_probe_default)
			return true;
		// No module can ask for asynchronous probing: all are built in.
		return false;
	}
}

// ---- binding state ----

extern "C" bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

static void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		pr_warn("%s: device %s already bound\n", "driver_bound", kobject_name(&dev->kobj));
		return;
	}
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_links_driver_bound(dev);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	bus_notify(dev, BUS_EVENT_BOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

static ssize_t coredump_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	(void)buf;
	device_lock(dev);
	if (dev->driver)
		dev->driver->coredump(dev);
	device_unlock(dev);
	return count;
}
static DEVICE_ATTR_WO(coredump);

extern "C" int driver_sysfs_add(struct device *dev)
{
	int ret;

	bus_notify(dev, BUS_EVENT_BIND_DRIVER);
	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		goto fail;
	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		goto rm_dev;
	if (!dev->driver->coredump)
		return 0;
	ret = device_create_file(dev, &dev_attr_coredump);
	if (!ret)
		return 0;
	sysfs_remove_link(&dev->kobj, "driver");
rm_dev:
	sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
fail:
	return ret;
}

extern "C" void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (drv) {
		if (drv->coredump)
			device_remove_file(dev, &dev_attr_coredump);
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

extern "C" int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);

	if (!ret) {
		device_links_force_bind(dev);
		driver_bound(dev);
	} else {
		bus_notify(dev, BUS_EVENT_DRIVER_NOT_BOUND);
	}
	return ret;
}

static ssize_t state_synced_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	(void)attr;
	device_lock(dev);
	val = dev->state_synced;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}
static DEVICE_ATTR_RO(state_synced);

static void device_remove(struct device *dev)
{
	device_remove_file(dev, &dev_attr_state_synced);
	device_remove_groups(dev, dev->driver->dev_groups);
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (dev->driver->remove)
		dev->driver->remove(dev);
}

extern "C" void device_unbind_cleanup(struct device *dev)
{
	devres_release_all(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	pm_runtime_reinit(dev);
}

static int call_driver_probe(struct device *dev, struct device_driver *drv)
{
	int ret = 0;

	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	switch (ret) {
	case 0:
		break;
	case -EPROBE_DEFER:
		dev_dbg(dev, "Driver %s requests probe deferral\n", drv->name);
		break;
	case -ENODEV:
	case -ENXIO:
		dev_dbg(dev, "%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
		break;
	}
	return ret;
}

static int really_probe(struct device *dev, struct device_driver *drv)
{
	bool test_remove = false;
	int link_ret = 0;
	int ret;

	(void)test_remove;
	if (defer_all_probes)
		return -EPROBE_DEFER;
	link_ret = device_links_check_suppliers(dev);
	if (link_ret == -EPROBE_DEFER)
		return link_ret;

	if (!list_empty(&dev->devres_head)) {
		dev_crit(dev, "Resources present before probing\n");
		return -EBUSY;
	}

	dev->driver = drv;
	// No pin controller exists: no pins to bind.
	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto pinctrl_bind_failed;
	}
	ret = driver_sysfs_add(dev);
	if (ret) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		goto sysfs_failed;
	}
	// No PM domain exists: nothing to activate.
	ret = call_driver_probe(dev, drv);
	if (ret) {
		// The probe routine's own failure comes back positive, so the
		// caller can tell it from a failure of the core.
		ret = -ret;
		if (link_ret == -EAGAIN)
			ret = EPROBE_DEFER;
		goto probe_failed;
	}
	ret = device_add_groups(dev, drv->dev_groups);
	if (ret) {
		dev_err(dev, "device_add_groups() failed\n");
		goto dev_groups_failed;
	}
	if (drv->sync_state || dev->bus->sync_state) {
		ret = device_create_file(dev, &dev_attr_state_synced);
		if (ret) {
			dev_err(dev, "state_synced sysfs add failed\n");
			goto dev_sysfs_state_synced_failed;
		}
	}
	driver_bound(dev);
	return 0;

dev_sysfs_state_synced_failed:
dev_groups_failed:
	device_remove(dev);
probe_failed:
	driver_sysfs_remove(dev);
sysfs_failed:
	bus_notify(dev, BUS_EVENT_DRIVER_NOT_BOUND);
	if (dev->bus && dev->bus->dma_cleanup)
		dev->bus->dma_cleanup(dev);
pinctrl_bind_failed:
	device_links_no_driver(dev);
	device_unbind_cleanup(dev);
	return ret;
}

static int __driver_probe_device(struct device_driver *drv, struct device *dev)
{
	int ret;

	if (dev->p->dead || !device_is_registered(dev))
		return -ENODEV;
	if (dev->driver)
		return -EBUSY;
	if (!dev_flag_ready_to_probe(dev))
		return dev_err_probe(dev, -EPROBE_DEFER, "Device not ready to probe\n");
	dev->can_match = true;
	pm_runtime_barrier(dev);
	if (initcall_debug) {
		ktime_t calltime = ktime_get();

		ret = really_probe(dev, drv);
		dev_dbg(dev, "probe of %s returned %d after %lld usecs\n", dev_name(dev), ret,
			(long long)((ktime_get() - calltime) / 1000));
	} else {
		ret = really_probe(dev, drv);
	}
	return ret;
}

extern "C" int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	int trigger_count = atomic_read(&deferred_trigger_count);
	int ret;

	atomic_inc(&probe_count);
	ret = __driver_probe_device(drv, dev);
	if (ret == -EPROBE_DEFER || ret == EPROBE_DEFER) {
		driver_deferred_probe_add(dev);
		// A trigger that ran while this probe was in progress may have
		// been meant for it: run the deferred list again.
		if (trigger_count != atomic_read(&deferred_trigger_count) && !defer_all_probes)
			driver_deferred_probe_trigger();
	}
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

extern "C" int driver_probe_done(void)
{
	int local_probe_count = atomic_read(&probe_count);

	if (local_probe_count)
		return -EBUSY;
	return 0;
}

extern "C" void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
	async_synchronize_full();
}

extern "C" int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

struct device_attach_data {
	struct device *dev;
	bool check_async;
	bool want_async;
	bool have_async;
};

static int __device_attach_driver(struct device_driver *drv, void *_data)
{
	struct device_attach_data *data = (struct device_attach_data *)_data;
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	ret = driver_match_device(drv, dev);
	if (ret == 0) {
		return 0;
	} else if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return ret;
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d\n", ret);
		return ret;
	}
	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;
	ret = driver_probe_device(drv, dev);
	if (ret < 0)
		return ret;
	return ret == 0;
}

static int bus_for_each_drv_locked(struct device *dev, struct device_attach_data *data)
{
	return bus_for_each_drv(dev->bus, nullptr, data, __device_attach_driver);
}

static void __device_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	struct device *dev = (struct device *)_dev;
	struct device_attach_data data = {
		.dev = dev,
		.check_async = true,
		.want_async = true,
		.have_async = false,
	};

	(void)cookie;
	device_lock(dev);
	if (!dev->p->dead && !dev->driver) {
		bus_for_each_drv_locked(dev, &data);
		dev_dbg(dev, "async probe completed\n");
	}
	device_unlock(dev);
	put_device(dev);
}

static int __device_attach(struct device *dev, bool allow_async)
{
	int ret = 0;
	bool async = false;

	device_lock(dev);
	if (dev->p->dead) {
		goto out_unlock;
	} else if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0)
			ret = 1;
		else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};

		ret = bus_for_each_drv_locked(dev, &data);
		if (!ret && allow_async && data.have_async) {
			dev_dbg(dev, "scheduling asynchronous probe\n");
			get_device(dev);
			async = true;
		}
	}
out_unlock:
	device_unlock(dev);
	if (async)
		async_schedule_node(__device_attach_async_helper, dev, dev_to_node(dev));
	return ret;
}

extern "C" int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

extern "C" void device_initial_probe(struct device *dev)
{
	__device_attach(dev, true);
}

static void __device_driver_lock(struct device *dev, struct device *parent)
{
	if (parent && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
}

static void __device_driver_unlock(struct device *dev, struct device *parent)
{
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock)
		device_unlock(parent);
}

extern "C" int device_driver_attach(struct device_driver *drv, struct device *dev)
{
	int ret;

	__device_driver_lock(dev, dev->parent);
	ret = __driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	if (ret > 0)
		ret = -ret;
	if (ret == -EPROBE_DEFER)
		return -EAGAIN;
	return ret;
}

static void __driver_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	struct device *dev = (struct device *)_dev;
	struct device_driver *drv;
	int ret;

	(void)cookie;
	__device_driver_lock(dev, dev->parent);
	drv = dev->p->async_driver;
	dev->p->async_driver = nullptr;
	ret = driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	dev_dbg(dev, "driver %s async attach completed: %d\n", drv->name, ret);
	put_device(dev);
}

static int __driver_attach(struct device *dev, void *data)
{
	struct device_driver *drv = (struct device_driver *)data;
	bool async = false;
	int ret;

	ret = driver_match_device(drv, dev);
	if (ret == 0) {
		return 0;
	} else if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return 0;
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d\n", ret);
		return 0;
	}

	if (driver_allows_async_probing(drv)) {
		dev_dbg(dev, "probing driver %s asynchronously\n", drv->name);
		device_lock(dev);
		if (!dev->driver && !dev->p->async_driver) {
			get_device(dev);
			dev->p->async_driver = drv;
			async = true;
		}
		device_unlock(dev);
		if (async)
			async_schedule_node(__driver_attach_async_helper, dev, dev_to_node(dev));
		return 0;
	}
	__device_driver_lock(dev, dev->parent);
	driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	return 0;
}

extern "C" int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

extern "C" void device_release_driver_internal(struct device *dev, struct device_driver *drv,
					       struct device *parent)
{
	__device_driver_lock(dev, parent);
	if (dev->driver && (!drv || drv == dev->driver)) {
		drv = dev->driver;
		pm_runtime_get_noresume(dev);
		while (device_links_busy(dev)) {
			__device_driver_unlock(dev, parent);
			device_links_unbind_consumers(dev);
			__device_driver_lock(dev, parent);
			// Another caller may have unbound it meanwhile.
			if (dev->driver != drv) {
				pm_runtime_put_noidle(dev);
				goto out;
			}
		}
		driver_sysfs_remove(dev);
		bus_notify(dev, BUS_EVENT_UNBIND_DRIVER);
		pm_runtime_put_noidle(dev);
		device_remove(dev);
		if (dev->bus && dev->bus->dma_cleanup)
			dev->bus->dma_cleanup(dev);
		device_unbind_cleanup(dev);
		device_links_driver_cleanup(dev);
		klist_remove(&dev->p->knode_driver);
		bus_notify(dev, BUS_EVENT_UNBOUND_DRIVER);
		kobject_uevent(&dev->kobj, KOBJ_UNBIND);
	}
out:
	__device_driver_unlock(dev, parent);
}

extern "C" void device_release_driver(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, nullptr);
}

extern "C" void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

extern "C" void driver_detach(struct device_driver *drv)
{
	struct device_private *dev_prv;
	struct device *dev;

	if (driver_allows_async_probing(drv))
		async_synchronize_full();
	for (;;) {
		spin_lock(&drv->p->klist_devices.k_lock);
		if (list_empty(&drv->p->klist_devices.k_list)) {
			spin_unlock(&drv->p->klist_devices.k_lock);
			break;
		}
		dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private, knode_driver.n_node);
		dev = dev_prv->device;
		get_device(dev);
		spin_unlock(&drv->p->klist_devices.k_lock);
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}

// ---- driver override ----

extern "C" int driver_set_override(struct device *dev, const char **override, const char *s, size_t len)
{
	const char *new_override, *old, *cp;

	if (!override || !s)
		return -EINVAL;
	// The stored value is one sysfs page at most.
	if (len >= (PAGE_SIZE - 1))
		return -EINVAL;
	// Writers may pad with NULs: only the text counts. The scan stays
	// within len, so an unterminated buffer is never overread.
	len = strnlen(s, len);
	if (!len) {
		device_lock(dev);
		old = *override;
		*override = nullptr;
		device_unlock(dev);
		kfree(old);
		return 0;
	}
	cp = (const char *)memchr(s, '\n', len);
	if (cp)
		len = cp - s;
	new_override = kstrndup(s, len, GFP_KERNEL);
	if (!new_override)
		return -ENOMEM;
	device_lock(dev);
	old = *override;
	if (cp != s) {
		*override = new_override;
	} else {
		kfree(new_override);
		*override = nullptr;
	}
	device_unlock(dev);
	kfree(old);
	return 0;
}
