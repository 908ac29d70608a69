// Buses and driver registration: /sys/bus/<bus> with its devices and
// drivers directories and control files, the bus's device and driver
// lists, its notifier chain and its subsystem interfaces.
//
// Context: process context. The device and driver lists are klists;
// the interface list is guarded by the subsystem mutex.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>

#include "base.h"

static struct kset *bus_kset;
struct kset *system_kset;

extern const struct kobj_type bus_ktype;
extern const struct kobj_type driver_ktype;

// Buses are constant data: the private half is found through bus_kset.
extern "C" struct subsys_private *bus_to_subsys(const struct bus_type *bus)
{
	struct subsys_private *sp = nullptr;
	struct kobject *kobj;

	if (!bus || !bus_kset)
		return nullptr;
	spin_lock_guard g(&bus_kset->list_lock);
	list_for_each_entry(kobj, &bus_kset->list, entry)
	{
		struct subsys_private *p = to_subsys_private(kobj);

		if (p->bus == bus) {
			sp = subsys_get(p);
			break;
		}
	}
	return sp;
}

extern "C" bool bus_is_registered(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	bool is_initialized = false;

	if (sp) {
		is_initialized = true;
		subsys_put(sp);
	}
	return is_initialized;
}

extern "C" struct kset *bus_get_kset(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct kset *kset;

	if (!sp)
		return nullptr;
	kset = &sp->subsys;
	subsys_put(sp);
	return kset;
}

extern "C" void bus_notify(struct device *dev, enum bus_notifier_event value)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);

	if (!sp)
		return;
	blocking_notifier_call_chain(&sp->bus_notifier, value, dev);
	subsys_put(sp);
}

extern "C" int bus_register_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	int retval;

	if (!sp)
		return -EINVAL;
	retval = blocking_notifier_chain_register(&sp->bus_notifier, nb);
	subsys_put(sp);
	return retval;
}

extern "C" int bus_unregister_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	int retval;

	if (!sp)
		return -EINVAL;
	retval = blocking_notifier_chain_unregister(&sp->bus_notifier, nb);
	subsys_put(sp);
	return retval;
}

// ---- attribute dispatch ----

static ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->show)
		return drv_attr->show(drv_priv->driver, buf);
	return -EIO;
}

static ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->store)
		return drv_attr->store(drv_priv->driver, buf, count);
	return -EIO;
}

static constinit const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

static void driver_release(struct kobject *kobj)
{
	kfree(to_driver(kobj));
}

constinit const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

static ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *sp = to_subsys_private(kobj);

	if (bus_attr->show)
		return bus_attr->show(sp->bus, buf);
	return -EIO;
}

static ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *sp = to_subsys_private(kobj);

	if (bus_attr->store)
		return bus_attr->store(sp->bus, buf, count);
	return -EIO;
}

static constinit const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

static void bus_release(struct kobject *kobj)
{
	kfree(to_subsys_private(kobj));
}

constinit const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
};

static int bus_uevent_filter(const struct kobject *kobj)
{
	return kobj->ktype == &bus_ktype;
}

static constinit const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
};

extern "C" int bus_create_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	int error;

	if (!sp)
		return -EINVAL;
	error = sysfs_create_file(&sp->subsys.kobj, &attr->attr);
	subsys_put(sp);
	return error;
}

extern "C" void bus_remove_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return;
	sysfs_remove_file(&sp->subsys.kobj, &attr->attr);
	subsys_put(sp);
}

extern "C" int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (!drv)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &attr->attr);
}

extern "C" void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

extern "C" int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	return sysfs_create_groups(&drv->p->kobj, groups);
}

extern "C" void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	sysfs_remove_groups(&drv->p->kobj, groups);
}

// ---- device and driver lists ----

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	if (!n)
		return nullptr;
	return container_of(n, struct device_private, knode_bus)->device;
}

extern "C" int bus_for_each_dev(const struct bus_type *bus, struct device *start, void *data,
				int (*fn)(struct device *, void *))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!sp)
		return -EINVAL;
	klist_iter_init_node(&sp->klist_devices, &i, (start ? &start->p->knode_bus : nullptr));
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	subsys_put(sp);
	return error;
}

extern "C" struct device *bus_find_device(const struct bus_type *bus, struct device *start, const void *data,
					  int (*match)(struct device *dev, const void *data))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;

	if (!sp)
		return nullptr;
	klist_iter_init_node(&sp->klist_devices, &i, (start ? &start->p->knode_bus : nullptr));
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	subsys_put(sp);
	return dev;
}

extern "C" struct device_driver *next_driver_iter(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	if (!n)
		return nullptr;
	return container_of(n, struct driver_private, knode_bus)->driver;
}

extern "C" int bus_for_each_drv(const struct bus_type *bus, struct device_driver *start, void *data,
				int (*fn)(struct device_driver *, void *))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device_driver *drv;
	int error = 0;

	if (!sp)
		return -EINVAL;
	klist_iter_init_node(&sp->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver_iter(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	subsys_put(sp);
	return error;
}

extern "C" struct device *subsys_find_device_by_id(const struct bus_type *subsys, unsigned int id,
						   struct device *hint)
{
	struct subsys_private *sp = bus_to_subsys(subsys);
	struct klist_iter i;
	struct device *dev;

	if (!sp)
		return nullptr;
	if (hint) {
		klist_iter_init_node(&sp->klist_devices, &i, &hint->p->knode_bus);
		dev = next_device(&i);
		if (dev && dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			subsys_put(sp);
			return dev;
		}
		klist_iter_exit(&i);
	}
	klist_iter_init_node(&sp->klist_devices, &i, nullptr);
	while ((dev = next_device(&i))) {
		if (dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			subsys_put(sp);
			return dev;
		}
	}
	klist_iter_exit(&i);
	subsys_put(sp);
	return nullptr;
}

static void klist_devices_get(struct klist_node *n)
{
	get_device(container_of(n, struct device_private, knode_bus)->device);
}

static void klist_devices_put(struct klist_node *n)
{
	put_device(container_of(n, struct device_private, knode_bus)->device);
}

// ---- bus control files ----

static int bus_rescan_devices_helper(struct device *dev, void *data)
{
	int ret = 0;

	(void)data;
	if (!dev->driver) {
		if (dev->parent && dev->bus->need_parent_lock)
			device_lock(dev->parent);
		ret = device_attach(dev);
		if (dev->parent && dev->bus->need_parent_lock)
			device_unlock(dev->parent);
	}
	return ret < 0 ? ret : 0;
}

extern "C" int bus_rescan_devices(const struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
}

static ssize_t drivers_autoprobe_show(const struct bus_type *bus, char *buf)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	int ret;

	if (!sp)
		return -EINVAL;
	ret = sysfs_emit(buf, "%d\n", sp->drivers_autoprobe);
	subsys_put(sp);
	return ret;
}

static ssize_t drivers_autoprobe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct subsys_private *sp = bus_to_subsys(bus);

	if (!sp)
		return -EINVAL;
	sp->drivers_autoprobe = buf[0] != '0';
	subsys_put(sp);
	return count;
}

static ssize_t drivers_probe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev;
	int err = -EINVAL;

	dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (!dev)
		return -ENODEV;
	if (bus_rescan_devices_helper(dev, nullptr) == 0)
		err = count;
	put_device(dev);
	return err;
}

static ssize_t bus_uevent_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	int ret;

	if (!sp)
		return -EINVAL;
	ret = kobject_synth_uevent(&sp->subsys.kobj, buf, count);
	subsys_put(sp);
	return ret ? ret : (ssize_t)count;
}

static struct bus_attribute bus_attr_uevent = {{"uevent", 0200}, nullptr, bus_uevent_store};
static struct bus_attribute bus_attr_drivers_probe = {{"drivers_probe", 0200}, nullptr, drivers_probe_store};
static struct bus_attribute bus_attr_drivers_autoprobe = {{"drivers_autoprobe", 0644}, drivers_autoprobe_show,
							  drivers_autoprobe_store};

// ---- driver control files ----

static ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	const struct bus_type *bus = drv->bus;
	struct subsys_private *sp = bus_to_subsys(bus);
	struct device *dev;
	int err = -ENODEV;

	if (!sp)
		return -ENODEV;
	dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (dev && dev->driver == drv) {
		device_driver_detach(dev);
		err = count;
	}
	put_device(dev);
	subsys_put(sp);
	return err;
}

static ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	const struct bus_type *bus = drv->bus;
	struct device *dev;
	int err = -ENODEV;

	dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (dev && driver_match_device(drv, dev)) {
		err = device_driver_attach(drv, dev);
		if (!err)
			err = count;
	}
	put_device(dev);
	return err;
}

static ssize_t drv_uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&drv->p->kobj, buf, count);

	return rc ? rc : (ssize_t)count;
}

static const struct driver_attribute driver_attr_unbind = {{"unbind", 0200}, nullptr, unbind_store};
static const struct driver_attribute driver_attr_bind = {{"bind", 0200}, nullptr, bind_store};
static const struct driver_attribute driver_attr_uevent = {{"uevent", 0200}, nullptr, drv_uevent_store};

static int add_bind_files(struct device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);

	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

static void remove_bind_files(struct device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

// ---- devices on a bus ----

extern "C" int bus_add_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	int error;

	if (!sp)
		return 0;
	// The reference taken by the lookup is kept while the device is on
	// the bus and dropped by bus_remove_device.
	error = device_add_groups(dev, sp->bus->dev_groups);
	if (error)
		goto out_put;
	error = sysfs_create_link(&sp->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &sp->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
out_groups:
	device_remove_groups(dev, sp->bus->dev_groups);
out_put:
	subsys_put(sp);
	return error;
}

extern "C" void bus_probe_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	struct subsys_interface *sif;

	if (!sp)
		return;
	if (sp->drivers_autoprobe)
		device_initial_probe(dev);
	mutex_lock(&sp->mutex);
	list_for_each_entry(sif, &sp->interfaces, node)
		if (sif->add_dev)
			sif->add_dev(dev, sif);
	mutex_unlock(&sp->mutex);
	subsys_put(sp);
}

extern "C" void bus_remove_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	struct subsys_interface *sif;

	if (!sp)
		return;
	mutex_lock(&sp->mutex);
	list_for_each_entry(sif, &sp->interfaces, node)
		if (sif->remove_dev)
			sif->remove_dev(dev, sif);
	mutex_unlock(&sp->mutex);

	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
	device_remove_groups(dev, dev->bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	device_release_driver(dev);
	// Once for this lookup, once for bus_add_device's.
	subsys_put(sp);
	subsys_put(sp);
}

// ---- drivers on a bus ----

extern "C" int bus_add_driver(struct device_driver *drv)
{
	struct subsys_private *sp = bus_to_subsys(drv->bus);
	struct driver_private *priv;
	int error = 0;

	if (!sp)
		return -EINVAL;
	priv = (struct driver_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = sp->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;
	klist_add_tail(&priv->knode_bus, &sp->klist_drivers);
	if (sp->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_del_list;
	}
	// No module directories: every driver is built in.

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		pr_err("%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	error = driver_add_groups(drv, sp->bus->drv_groups);
	if (error)
		pr_err("%s: driver_add_groups(%s) failed\n", "bus_add_driver", drv->name);
	if (!drv->suppress_bind_attrs) {
		error = add_bind_files(drv);
		if (error)
			pr_err("%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);
	}
	// The bus reference stays with the registered driver.
	return 0;

out_del_list:
	klist_del(&priv->knode_bus);
out_unregister:
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	subsys_put(sp);
	return error;
}

extern "C" void bus_remove_driver(struct device_driver *drv)
{
	struct subsys_private *sp = bus_to_subsys(drv->bus);

	if (!sp)
		return;
	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	kobject_put(&drv->p->kobj);
	// Once for this lookup, once for bus_add_driver's.
	subsys_put(sp);
	subsys_put(sp);
}

extern "C" struct device_driver *driver_find(const char *name, const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct kobject *k;
	struct driver_private *priv;

	if (!sp)
		return nullptr;
	k = kset_find_obj(sp->drivers_kset, name);
	subsys_put(sp);
	if (!k)
		return nullptr;
	priv = to_driver(k);
	// The driver stays registered while its caller uses it; the lookup
	// reference is not kept.
	kobject_put(k);
	return priv->driver;
}

extern "C" int driver_register(struct device_driver *drv)
{
	struct device_driver *other;
	int ret;

	if (!bus_is_registered(drv->bus)) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus->name);
		return -EINVAL;
	}
	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		pr_warn("Driver '%s' needs updating - please use bus_type methods\n", drv->name);
	other = driver_find(drv->name, drv->bus);
	if (other) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	deferred_probe_extend_timeout();
	return ret;
}

extern "C" void driver_unregister(struct device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

static struct device *next_driver_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	if (!n)
		return nullptr;
	return container_of(n, struct device_private, knode_driver)->device;
}

extern "C" int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
				      int (*fn)(struct device *, void *))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!drv)
		return -EINVAL;
	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while (!error && (dev = next_driver_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
					     int (*match)(struct device *dev, const void *data))
{
	struct klist_iter i;
	struct device *dev;

	if (!drv || !drv->p)
		return nullptr;
	klist_iter_init_node(&drv->p->klist_devices, &i, (start ? &start->p->knode_driver : nullptr));
	while ((dev = next_driver_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

// ---- registering buses ----

extern "C" int bus_register(const struct bus_type *bus)
{
	struct subsys_private *priv;
	int retval;

	priv = (struct subsys_private *)kzalloc(sizeof(struct subsys_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);
	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;
	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);
	retval = kset_register(&priv->subsys);
	if (retval)
		goto out;
	retval = sysfs_create_file(&priv->subsys.kobj, &bus_attr_uevent.attr);
	if (retval)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}
	retval = sysfs_create_file(&priv->subsys.kobj, &bus_attr_drivers_probe.attr);
	if (retval)
		goto bus_probe_files_fail;
	retval = sysfs_create_file(&priv->subsys.kobj, &bus_attr_drivers_autoprobe.attr);
	if (retval) {
		sysfs_remove_file(&priv->subsys.kobj, &bus_attr_drivers_probe.attr);
		goto bus_probe_files_fail;
	}
	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;
	return 0;

bus_groups_fail:
	sysfs_remove_file(&priv->subsys.kobj, &bus_attr_drivers_autoprobe.attr);
	sysfs_remove_file(&priv->subsys.kobj, &bus_attr_drivers_probe.attr);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	sysfs_remove_file(&priv->subsys.kobj, &bus_attr_uevent.attr);
bus_uevent_fail:
	// The registered kset owns priv now: its release frees it.
	kset_unregister(&priv->subsys);
	return retval;
out:
	kfree_const(priv->subsys.kobj.name);
	kfree(priv);
	return retval;
}

extern "C" void bus_unregister(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct device *dev_root;

	if (!sp)
		return;
	dev_root = sp->dev_root;
	sp->dev_root = nullptr;
	if (dev_root)
		device_unregister(dev_root);
	sysfs_remove_groups(&sp->subsys.kobj, bus->bus_groups);
	sysfs_remove_file(&sp->subsys.kobj, &bus_attr_drivers_autoprobe.attr);
	sysfs_remove_file(&sp->subsys.kobj, &bus_attr_drivers_probe.attr);
	kset_unregister(sp->drivers_kset);
	kset_unregister(sp->devices_kset);
	sysfs_remove_file(&sp->subsys.kobj, &bus_attr_uevent.attr);
	kset_unregister(&sp->subsys);
	subsys_put(sp);
}

extern "C" void bus_sort_breadthfirst(const struct bus_type *bus,
				      int (*compare)(const struct device *a, const struct device *b))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	LIST_HEAD(sorted_devices);
	struct klist_node *n, *tmp;
	struct device_private *dev_prv;
	struct device *dev;
	struct klist *device_klist;

	if (!sp)
		return;
	device_klist = &sp->klist_devices;
	spin_lock(&device_klist->k_lock);
	list_for_each_entry_safe(n, tmp, &device_klist->k_list, n_node)
	{
		struct device_private *b;

		dev_prv = container_of(n, struct device_private, knode_bus);
		dev = dev_prv->device;
		list_del(&dev_prv->knode_bus.n_node);
		// In front of the first device it does not sort after.
		list_for_each_entry(b, &sorted_devices, knode_bus.n_node)
		{
			if (compare(dev, b->device) <= 0) {
				list_add_tail(&dev_prv->knode_bus.n_node, &b->knode_bus.n_node);
				goto placed;
			}
		}
		list_add_tail(&dev_prv->knode_bus.n_node, &sorted_devices);
placed:;
	}
	list_splice(&sorted_devices, &device_klist->k_list);
	spin_unlock(&device_klist->k_lock);
	subsys_put(sp);
}

// ---- subsystem interfaces and system subsystems ----

extern "C" int subsys_interface_register(struct subsys_interface *sif)
{
	struct subsys_private *sp;
	const struct bus_type *subsys;
	struct klist_iter iter;
	struct device *dev;

	if (!sif || !sif->subsys)
		return -ENODEV;
	sp = bus_to_subsys(sif->subsys);
	if (!sp)
		return -EINVAL;
	// The reference is kept while the interface is registered.
	subsys = sp->bus;
	mutex_lock(&sp->mutex);
	list_add_tail(&sif->node, &sp->interfaces);
	if (sif->add_dev) {
		klist_iter_init_node(&sp->klist_devices, &iter, nullptr);
		while ((dev = next_device(&iter)))
			sif->add_dev(dev, sif);
		klist_iter_exit(&iter);
	}
	mutex_unlock(&sp->mutex);
	(void)subsys;
	return 0;
}

extern "C" void subsys_interface_unregister(struct subsys_interface *sif)
{
	struct subsys_private *sp;
	struct klist_iter iter;
	struct device *dev;

	if (!sif || !sif->subsys)
		return;
	sp = bus_to_subsys(sif->subsys);
	if (!sp)
		return;
	mutex_lock(&sp->mutex);
	list_del_init(&sif->node);
	if (sif->remove_dev) {
		klist_iter_init_node(&sp->klist_devices, &iter, nullptr);
		while ((dev = next_device(&iter)))
			sif->remove_dev(dev, sif);
		klist_iter_exit(&iter);
	}
	mutex_unlock(&sp->mutex);
	subsys_put(sp);
	subsys_put(sp);
}

static void system_root_device_release(struct device *dev)
{
	kfree(dev);
}

static int subsys_register(const struct bus_type *subsys, const struct attribute_group **groups,
			   struct kobject *parent_of_root)
{
	struct subsys_private *sp;
	struct device *dev;
	int err;

	err = bus_register(subsys);
	if (err < 0)
		return err;
	sp = bus_to_subsys(subsys);
	if (!sp) {
		err = -EINVAL;
		goto err_sp;
	}
	dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}
	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0)
		goto err_name;
	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;
	err = device_register(dev);
	if (err < 0)
		goto err_dev_reg;
	sp->dev_root = dev;
	subsys_put(sp);
	return 0;

err_dev_reg:
	put_device(dev);
	dev = nullptr;
err_name:
	kfree(dev);
err_dev:
	subsys_put(sp);
err_sp:
	bus_unregister(subsys);
	return err;
}

extern "C" int subsys_system_register(const struct bus_type *subsys, const struct attribute_group **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}

extern "C" int subsys_virtual_register(const struct bus_type *subsys, const struct attribute_group **groups)
{
	struct kobject *virtual_dir = virtual_device_parent(nullptr);

	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}

extern "C" int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset) {
		kset_unregister(bus_kset);
		bus_kset = nullptr;
		return -ENOMEM;
	}
	return 0;
}
