// Device links: a consumer that depends on a supplier. Managed links
// order probing (a consumer probes only once its suppliers are bound) and
// unbinding (consumers go first), and hold a supplier's sync_state back
// until all its consumers are active. Every link is also a device of the
// class "devlink".
//
// Locking: device_links_lock (a mutex) is taken by writers of any link
// list or link state and, since no reader yet needs to avoid sleeping,
// by readers too. A deleted link is freed from device_link_wq after
// the link device's last reference goes. Lock order:
// device_links_lock before the PM list lock.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/workqueue.h>

#include "base.h"

#define DL_MANAGED_LINK_FLAGS                                                                              \
	(DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER | DL_FLAG_AUTOPROBE_CONSUMER |           \
	 DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_INFERRED | DL_FLAG_CYCLE)
#define DL_MARKER_FLAGS (DL_FLAG_INFERRED | DL_FLAG_CYCLE | DL_FLAG_MANAGED)
#define DL_ADD_VALID_FLAGS (DL_MANAGED_LINK_FLAGS | DL_FLAG_STATELESS | DL_FLAG_PM_RUNTIME | DL_FLAG_RPM_ACTIVE)

static_assert(DL_ADD_VALID_FLAGS == 0x3bf);
static_assert(DL_MANAGED_LINK_FLAGS == 0x3b2);
static_assert(DL_MARKER_FLAGS == 0x340);

static DEFINE_MUTEX(device_links_lock);
// Guarded by device_links_lock: sync_state waits while it is not zero.
static unsigned int defer_sync_state_count = 1;
static LIST_HEAD(deferred_sync);


static bool device_link_flag_is_sync_state_only(u32 flags)
{
	return (flags & ~DL_MARKER_FLAGS) == DL_FLAG_SYNC_STATE_ONLY;
}

static bool device_link_test(const struct device_link *link, u32 flags)
{
	return !!(link->flags & flags);
}

// The refusals of device_link_add that depend only on the flags.
extern "C" bool device_link_flags_valid(u32 flags)
{
	if (flags & ~DL_ADD_VALID_FLAGS)
		return false;
	if ((flags & DL_FLAG_STATELESS) && (flags & DL_MANAGED_LINK_FLAGS))
		return false;
	if ((flags & DL_FLAG_AUTOPROBE_CONSUMER) &&
	    (flags & (DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER)))
		return false;
	if (!(flags & DL_FLAG_STATELESS))
		flags |= DL_FLAG_MANAGED;
	if ((flags & DL_FLAG_SYNC_STATE_ONLY) && !device_link_flag_is_sync_state_only(flags))
		return false;
	return true;
}

static bool device_is_ancestor(struct device *dev, struct device *target)
{
	while (target->parent) {
		target = target->parent;
		if (dev == target)
			return true;
	}
	return false;
}

static int device_is_dependent_child(struct device *dev, void *target)
{
	return device_is_dependent(dev, target);
}

extern "C" int device_is_dependent(struct device *dev, void *target)
{
	struct device_link *link;
	int ret;

	if (dev == target || device_is_ancestor(dev, (struct device *)target))
		return 1;
	ret = device_for_each_child(dev, target, device_is_dependent_child);
	if (ret)
		return ret;
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (device_link_flag_is_sync_state_only(link->flags))
			continue;
		if (link->consumer == target)
			return 1;
		ret = device_is_dependent(link->consumer, target);
		if (ret)
			break;
	}
	return ret;
}

static void device_link_init_status(struct device_link *link, struct device *consumer, struct device *supplier)
{
	switch (supplier->links.status) {
	case DL_DEV_PROBING:
		switch (consumer->links.status) {
		case DL_DEV_PROBING:
			link->status = DL_STATE_CONSUMER_PROBE;
			break;
		default:
			link->status = DL_STATE_DORMANT;
			break;
		}
		break;
	case DL_DEV_DRIVER_BOUND:
		switch (consumer->links.status) {
		case DL_DEV_PROBING:
			link->status = DL_STATE_CONSUMER_PROBE;
			break;
		case DL_DEV_DRIVER_BOUND:
			link->status = DL_STATE_ACTIVE;
			break;
		default:
			link->status = DL_STATE_AVAILABLE;
			break;
		}
		break;
	case DL_DEV_UNBINDING:
		link->status = DL_STATE_SUPPLIER_UNBIND;
		break;
	default:
		link->status = DL_STATE_DORMANT;
		break;
	}
}

static int device_reorder_to_tail(struct device *dev, void *not_used)
{
	struct device_link *link;

	if (device_is_registered(dev) && devices_kset) {
		spin_lock_guard g(&devices_kset->list_lock);
		list_move_tail(&dev->kobj.entry, &devices_kset->list);
	}
	if (dev->power.in_dpm_list)
		device_pm_move_last(dev);
	device_for_each_child(dev, nullptr, device_reorder_to_tail);
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (device_link_flag_is_sync_state_only(link->flags))
			continue;
		device_reorder_to_tail(link->consumer, nullptr);
	}
	(void)not_used;
	return 0;
}

static const char *dev_bus_name(const struct device *dev)
{
	return dev->bus ? dev->bus->name : (dev->class_ ? dev->class_->name : "");
}

static void device_link_release_fn(struct work_struct *work)
{
	struct device_link *link = container_of(work, struct device_link, rm_work);

	put_device(link->consumer);
	put_device(link->supplier);
	kfree(link);
}

static void devlink_dev_release(struct device *dev)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);

	INIT_WORK(&link->rm_work, device_link_release_fn);
	queue_work(device_link_wq, &link->rm_work);
}

static const char *const link_state_names[] = {
	"not tracked", "dormant", "available", "consumer probing", "active", "supplier unbinding",
};

static ssize_t status_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);
	int idx = (int)link->status + 1;

	(void)attr;
	if (idx < 0 || idx >= (int)ARRAY_SIZE(link_state_names))
		return sysfs_emit(buf, "%s\n", "unknown");
	return sysfs_emit(buf, "%s\n", link_state_names[idx]);
}
static DEVICE_ATTR_RO(status);

static ssize_t auto_remove_on_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);
	const char *output;

	(void)attr;
	if (device_link_test(link, DL_FLAG_AUTOREMOVE_SUPPLIER))
		output = "supplier unbind";
	else if (device_link_test(link, DL_FLAG_AUTOREMOVE_CONSUMER))
		output = "consumer unbind";
	else
		output = "never";
	return sysfs_emit(buf, "%s\n", output);
}
static DEVICE_ATTR_RO(auto_remove_on);

static ssize_t runtime_pm_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);

	(void)attr;
	return sysfs_emit(buf, "%d\n", device_link_test(link, DL_FLAG_PM_RUNTIME));
}
static DEVICE_ATTR_RO(runtime_pm);

static ssize_t sync_state_only_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);

	(void)attr;
	return sysfs_emit(buf, "%d\n", device_link_test(link, DL_FLAG_SYNC_STATE_ONLY));
}
static DEVICE_ATTR_RO(sync_state_only);

static struct attribute *devlink_attrs[] = {
	&dev_attr_status.attr,
	&dev_attr_auto_remove_on.attr,
	&dev_attr_runtime_pm.attr,
	&dev_attr_sync_state_only.attr,
	nullptr,
};
static const struct attribute_group devlink_group = {.name = nullptr, .attrs = devlink_attrs};
static const struct attribute_group *devlink_groups[] = {&devlink_group, nullptr};

static const struct class_ devlink_class = {
	.name = "devlink",
	.dev_groups = devlink_groups,
	.dev_release = devlink_dev_release,
};

static int devlink_add_symlinks(struct device *dev, struct class_interface *class_intf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);
	struct device *sup = link->supplier;
	struct device *con = link->consumer;
	size_t len;
	char *buf;
	int ret;

	(void)class_intf;
	len = max_t(size_t, strlen(dev_bus_name(sup)) + strlen(dev_name(sup)),
		    strlen(dev_bus_name(con)) + strlen(dev_name(con)));
	len += strlen(":") + strlen("supplier:") + 1;
	buf = (char *)kzalloc(len, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	ret = sysfs_create_link(&link->link_dev.kobj, &sup->kobj, "supplier");
	if (ret)
		goto out;
	ret = sysfs_create_link(&link->link_dev.kobj, &con->kobj, "consumer");
	if (ret)
		goto err_con;
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	ret = sysfs_create_link(&sup->kobj, &link->link_dev.kobj, buf);
	if (ret)
		goto err_con_dev;
	snprintf(buf, len, "supplier:%s:%s", dev_bus_name(sup), dev_name(sup));
	ret = sysfs_create_link(&con->kobj, &link->link_dev.kobj, buf);
	if (ret)
		goto err_sup_dev;
	goto out;

err_sup_dev:
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	sysfs_remove_link(&sup->kobj, buf);
err_con_dev:
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
err_con:
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
out:
	kfree(buf);
	return ret;
}

static void devlink_remove_symlinks(struct device *dev, struct class_interface *class_intf)
{
	struct device_link *link = container_of(dev, struct device_link, link_dev);
	struct device *sup = link->supplier;
	struct device *con = link->consumer;
	size_t len;
	char *buf;

	(void)class_intf;
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
	len = max_t(size_t, strlen(dev_bus_name(sup)) + strlen(dev_name(sup)),
		    strlen(dev_bus_name(con)) + strlen(dev_name(con)));
	len += strlen(":") + strlen("supplier:") + 1;
	buf = (char *)kzalloc(len, GFP_KERNEL);
	if (!buf) {
		WARN(1, "Unable to properly free device link symlinks!\n");
		return;
	}
	if (device_is_registered(con)) {
		snprintf(buf, len, "supplier:%s:%s", dev_bus_name(sup), dev_name(sup));
		sysfs_remove_link(&con->kobj, buf);
	}
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	sysfs_remove_link(&sup->kobj, buf);
	kfree(buf);
}

static struct class_interface devlink_class_intf = {
	.class_ = &devlink_class,
	.add_dev = devlink_add_symlinks,
	.remove_dev = devlink_remove_symlinks,
};

extern "C" int devlink_class_init(void)
{
	int ret = class_register(&devlink_class);

	if (ret)
		return ret;
	ret = class_interface_register(&devlink_class_intf);
	if (ret)
		class_unregister(&devlink_class);
	return ret;
}
postcore_initcall(devlink_class_init);

// ---- creation and deletion ----

static void __device_link_del(struct kref *kref)
{
	struct device_link *link = container_of(kref, struct device_link, kref);

	dev_dbg(link->consumer, "Dropping the link to %s\n", dev_name(link->supplier));
	list_del(&link->s_node);
	list_del(&link->c_node);
	device_unregister(&link->link_dev);
}

static void device_link_put_kref(struct device_link *link)
{
	if (link->flags & DL_FLAG_STATELESS)
		kref_put(&link->kref, __device_link_del);
	else if (!device_is_registered(link->consumer))
		__device_link_del(&link->kref);
	else
		WARN(1, "Unable to drop a managed device link reference\n");
}

static void device_link_drop_managed(struct device_link *link)
{
	link->flags &= ~DL_FLAG_MANAGED;
	WRITE_ONCE(link->status, DL_STATE_NONE);
	kref_put(&link->kref, __device_link_del);
}

extern "C" struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags)
{
	struct device_link *link;

	if (!consumer || !supplier || consumer == supplier || !device_link_flags_valid(flags))
		return nullptr;
	// Runtime PM never suspends a supplier yet: DL_FLAG_RPM_ACTIVE
	// has nothing to resume.
	if (!(flags & DL_FLAG_STATELESS))
		flags |= DL_FLAG_MANAGED;

	mutex_lock(&device_links_lock);
	device_pm_lock();
	if (!supplier->power.in_dpm_list ||
	    (!(flags & DL_FLAG_SYNC_STATE_ONLY) && device_is_dependent(consumer, supplier))) {
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_SYNC_STATE_ONLY && consumer->links.status != DL_DEV_NO_DRIVER &&
	    consumer->links.status != DL_DEV_PROBING) {
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
		flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;

	list_for_each_entry(link, &supplier->links.consumers, s_node)
	{
		if (link->consumer != consumer)
			continue;
		if (link->flags & DL_FLAG_INFERRED && !(flags & DL_FLAG_INFERRED))
			link->flags &= ~DL_FLAG_INFERRED;
		if (flags & DL_FLAG_PM_RUNTIME) {
			if (!(link->flags & DL_FLAG_PM_RUNTIME))
				link->flags |= DL_FLAG_PM_RUNTIME;
			if (flags & DL_FLAG_RPM_ACTIVE)
				refcount_inc(&link->rpm_active);
		}
		if (flags & DL_FLAG_STATELESS) {
			kref_get(&link->kref);
			if (link->flags & DL_FLAG_SYNC_STATE_ONLY && !(link->flags & DL_FLAG_STATELESS)) {
				link->flags |= DL_FLAG_STATELESS;
				goto reorder;
			}
			link->flags |= DL_FLAG_STATELESS;
			goto out;
		}
		if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER) {
			if (link->flags & DL_FLAG_AUTOREMOVE_CONSUMER) {
				link->flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;
				link->flags |= DL_FLAG_AUTOREMOVE_SUPPLIER;
			}
		} else if (!(flags & DL_FLAG_AUTOREMOVE_CONSUMER)) {
			link->flags &= ~(DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER);
		}
		if (!(link->flags & DL_FLAG_MANAGED)) {
			kref_get(&link->kref);
			link->flags |= DL_FLAG_MANAGED;
			device_link_init_status(link, consumer, supplier);
		}
		if (link->flags & DL_FLAG_SYNC_STATE_ONLY && !(flags & DL_FLAG_SYNC_STATE_ONLY)) {
			link->flags &= ~DL_FLAG_SYNC_STATE_ONLY;
			goto reorder;
		}
		goto out;
	}

	link = (struct device_link *)kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		goto out;
	refcount_set(&link->rpm_active, 1);
	get_device(supplier);
	link->supplier = supplier;
	INIT_LIST_HEAD(&link->s_node);
	get_device(consumer);
	link->consumer = consumer;
	INIT_LIST_HEAD(&link->c_node);
	link->flags = flags;
	kref_init(&link->kref);

	link->link_dev.class_ = &devlink_class;
	// The link device joins no PM list: device_link_add holds its lock.
	link->link_dev.power.no_pm_required = true;
	dev_set_name(&link->link_dev, "%s:%s--%s:%s", dev_bus_name(supplier), dev_name(supplier),
		     dev_bus_name(consumer), dev_name(consumer));
	if (device_register(&link->link_dev)) {
		put_device(&link->link_dev);
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_PM_RUNTIME && flags & DL_FLAG_RPM_ACTIVE)
		refcount_inc(&link->rpm_active);
	if (flags & DL_FLAG_STATELESS)
		link->status = DL_STATE_NONE;
	else
		device_link_init_status(link, consumer, supplier);

	list_add_tail(&link->s_node, &supplier->links.consumers);
	list_add_tail(&link->c_node, &consumer->links.suppliers);
	if (flags & DL_FLAG_SYNC_STATE_ONLY) {
		dev_dbg(consumer, "Linked as a sync state only consumer to %s\n", dev_name(supplier));
		goto out;
	}
reorder:
	device_reorder_to_tail(consumer, nullptr);
	dev_dbg(consumer, "Linked as a consumer to %s\n", dev_name(supplier));
out:
	device_pm_unlock();
	mutex_unlock(&device_links_lock);
	return link;
}

extern "C" void device_link_del(struct device_link *link)
{
	mutex_guard g(&device_links_lock);
	device_link_put_kref(link);
}

extern "C" void device_link_remove(void *consumer, struct device *supplier)
{
	struct device_link *link;

	if (WARN_ON(consumer == supplier))
		return;
	mutex_guard g(&device_links_lock);
	list_for_each_entry(link, &supplier->links.consumers, s_node)
	{
		if (link->consumer == consumer) {
			device_link_put_kref(link);
			break;
		}
	}
}

// Moves a device, its children and its consumers to the end of the
// suspend and shutdown orders.
extern "C" void device_pm_move_to_tail(struct device *dev)
{
	mutex_guard g(&device_links_lock);
	device_pm_lock();
	device_reorder_to_tail(dev, nullptr);
	device_pm_unlock();
}

// ---- state machine ----

static bool dev_has_sync_state(struct device *dev)
{
	if (!dev)
		return false;
	if (dev->driver && dev->driver->sync_state)
		return true;
	if (dev->bus && dev->bus->sync_state)
		return true;
	return false;
}

static void device_links_missing_supplier(struct device *dev)
{
	struct device_link *link;

	list_for_each_entry(link, &dev->links.suppliers, c_node)
	{
		if (link->status != DL_STATE_CONSUMER_PROBE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!(link->flags & DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
}

extern "C" int device_links_check_suppliers(struct device *dev)
{
	struct device_link *link;
	int ret = 0;

	// No firmware node exists, so no firmware supplier can be missing.
	mutex_lock(&device_links_lock);
	list_for_each_entry(link, &dev->links.suppliers, c_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_AVAILABLE && !(link->flags & DL_FLAG_SYNC_STATE_ONLY)) {
			device_links_missing_supplier(dev);
			ret = dev_err_probe(dev, -EPROBE_DEFER, "supplier %s not ready\n", dev_name(link->supplier));
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_CONSUMER_PROBE);
	}
	dev->links.status = DL_DEV_PROBING;
	mutex_unlock(&device_links_lock);
	return ret;
}

static void __device_links_queue_sync_state(struct device *dev, struct list_head *list)
{
	struct device_link *link;

	if (!dev_has_sync_state(dev))
		return;
	if (dev->state_synced || !list_empty(&dev->links.defer_sync))
		return;
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_ACTIVE)
			return;
	}
	dev->state_synced = true;
	if (WARN_ON(!list_empty(&dev->links.defer_sync)))
		return;
	get_device(dev);
	list_add_tail(&dev->links.defer_sync, list);
}

static void device_links_flush_sync_list(struct list_head *list, struct device *dont_lock_dev)
{
	struct device *dev, *tmp;

	list_for_each_entry_safe(dev, tmp, list, links.defer_sync)
	{
		list_del_init(&dev->links.defer_sync);
		if (dev != dont_lock_dev)
			device_lock(dev);
		if (dev->bus && dev->bus->sync_state)
			dev->bus->sync_state(dev);
		else if (dev->driver && dev->driver->sync_state)
			dev->driver->sync_state(dev);
		if (dev != dont_lock_dev)
			device_unlock(dev);
		put_device(dev);
	}
}

static void __device_links_supplier_defer_sync(struct device *sup)
{
	if (list_empty(&sup->links.defer_sync) && dev_has_sync_state(sup))
		list_add_tail(&sup->links.defer_sync, &deferred_sync);
}

extern "C" void device_links_supplier_sync_state_pause(void)
{
	mutex_guard g(&device_links_lock);
	defer_sync_state_count++;
}

extern "C" void device_links_supplier_sync_state_resume(void)
{
	struct device *dev, *tmp;
	LIST_HEAD(sync_list);

	mutex_lock(&device_links_lock);
	if (!defer_sync_state_count) {
		WARN(true, "Unmatched sync_state pause/resume!");
		goto out;
	}
	defer_sync_state_count--;
	if (defer_sync_state_count)
		goto out;
	list_for_each_entry_safe(dev, tmp, &deferred_sync, links.defer_sync)
	{
		// Off the deferred list first, so the queueing test sees it
		// as not yet queued.
		list_del_init(&dev->links.defer_sync);
		__device_links_queue_sync_state(dev, &sync_list);
	}
out:
	mutex_unlock(&device_links_lock);
	device_links_flush_sync_list(&sync_list, nullptr);
}

static int sync_state_resume_initcall(void)
{
	device_links_supplier_sync_state_resume();
	return 0;
}
late_initcall(sync_state_resume_initcall);

extern "C" void device_links_force_bind(struct device *dev)
{
	struct device_link *link, *ln;

	mutex_guard g(&device_links_lock);
	list_for_each_entry_safe(link, ln, &dev->links.suppliers, c_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_AVAILABLE) {
			device_link_drop_managed(link);
			continue;
		}
		WRITE_ONCE(link->status, DL_STATE_CONSUMER_PROBE);
	}
	dev->links.status = DL_DEV_PROBING;
}

extern "C" void device_links_driver_bound(struct device *dev)
{
	struct device_link *link, *ln;
	LIST_HEAD(sync_list);

	mutex_lock(&device_links_lock);
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
			continue;
		WARN_ON(link->status != DL_STATE_DORMANT);
		WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		if (link->flags & DL_FLAG_AUTOPROBE_CONSUMER)
			driver_deferred_probe_add(link->consumer);
	}
	if (defer_sync_state_count)
		__device_links_supplier_defer_sync(dev);
	else
		__device_links_queue_sync_state(dev, &sync_list);

	list_for_each_entry_safe(link, ln, &dev->links.suppliers, c_node)
	{
		struct device *supplier;

		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		supplier = link->supplier;
		if (link->flags & DL_FLAG_SYNC_STATE_ONLY) {
			// The link has done its job: the consumer probed.
			device_link_drop_managed(link);
		} else {
			WARN_ON(link->status != DL_STATE_CONSUMER_PROBE);
			WRITE_ONCE(link->status, DL_STATE_ACTIVE);
		}
		if (defer_sync_state_count)
			__device_links_supplier_defer_sync(supplier);
		else
			__device_links_queue_sync_state(supplier, &sync_list);
	}
	dev->links.status = DL_DEV_DRIVER_BOUND;
	mutex_unlock(&device_links_lock);
	device_links_flush_sync_list(&sync_list, dev);
}

static void __device_links_no_driver(struct device *dev)
{
	struct device_link *link, *ln;

	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->flags & DL_FLAG_AUTOREMOVE_CONSUMER) {
			device_link_drop_managed(link);
			continue;
		}
		if (link->status != DL_STATE_CONSUMER_PROBE && link->status != DL_STATE_ACTIVE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!(link->flags & DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
	dev->links.status = DL_DEV_NO_DRIVER;
}

extern "C" void device_links_no_driver(struct device *dev)
{
	struct device_link *link;

	mutex_guard g(&device_links_lock);
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		// The consumer cannot be probing or active with a supplier
		// that failed to bind; put it back to waiting.
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	__device_links_no_driver(dev);
}

extern "C" void device_links_driver_cleanup(struct device *dev)
{
	struct device_link *link, *ln;

	mutex_guard g(&device_links_lock);
	list_for_each_entry_safe(link, ln, &dev->links.consumers, s_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		WARN_ON(link->flags & DL_FLAG_AUTOREMOVE_CONSUMER);
		WARN_ON(link->status != DL_STATE_SUPPLIER_UNBIND);
		if (link->flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
			device_link_drop_managed(link);
		else
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	list_del_init(&dev->links.defer_sync);
	__device_links_no_driver(dev);
}

extern "C" bool device_links_busy(struct device *dev)
{
	struct device_link *link;
	bool ret = false;

	mutex_guard g(&device_links_lock);
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE) {
			ret = true;
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
	}
	dev->links.status = DL_DEV_UNBINDING;
	return ret;
}

extern "C" void device_links_unbind_consumers(struct device *dev)
{
	struct device_link *link;

start:
	mutex_lock(&device_links_lock);
	list_for_each_entry(link, &dev->links.consumers, s_node)
	{
		enum device_link_state status;

		if (!device_link_test(link, DL_FLAG_MANAGED) || link->flags & DL_FLAG_SYNC_STATE_ONLY)
			continue;
		status = link->status;
		if (status == DL_STATE_CONSUMER_PROBE) {
			mutex_unlock(&device_links_lock);
			wait_for_device_probe();
			goto start;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
		if (status == DL_STATE_ACTIVE) {
			struct device *consumer = link->consumer;

			get_device(consumer);
			mutex_unlock(&device_links_lock);
			device_release_driver_internal(consumer, nullptr, consumer->parent);
			put_device(consumer);
			goto start;
		}
	}
	mutex_unlock(&device_links_lock);
}

extern "C" void device_links_purge(struct device *dev)
{
	struct device_link *link, *ln;

	if (dev->class_ == &devlink_class)
		return;
	mutex_guard g(&device_links_lock);
	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node)
	{
		WARN_ON(link->status == DL_STATE_ACTIVE);
		__device_link_del(&link->kref);
	}
	list_for_each_entry_safe_reverse(link, ln, &dev->links.consumers, s_node)
	{
		WARN_ON(link->status != DL_STATE_DORMANT && link->status != DL_STATE_NONE);
		__device_link_del(&link->kref);
	}
}

// No firmware node exists: there are no firmware-derived links for the
// end of driver registration to relax.
extern "C" void fw_devlink_drivers_done(void)
{
}
