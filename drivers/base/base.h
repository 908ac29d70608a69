// Private parts of devices, buses, classes and drivers, and the calls the
// device-model files make on each other.
#pragma once

#include <orvek/device.h>
#include <orvek/klist.h>
#include <orvek/kobject.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/notifier.h>

// Shared by buses and classes: the half of a subsystem the core owns.
struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces; // guarded by mutex
	struct mutex mutex;
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_head bus_notifier;
	unsigned int drivers_autoprobe : 1;
	const struct bus_type *bus;
	struct device *dev_root;
	struct kset glue_dirs;
	const struct class_ *class_;
};

struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	struct kobject *mkobj;
	struct device_driver *driver;
};

struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct list_head deferred_probe; // guarded by deferred_probe_mutex
	struct device_driver *async_driver;
	char *deferred_probe_reason; // guarded by deferred_probe_mutex
	struct device *device;
	bool dead : 1;
};

static inline struct subsys_private *to_subsys_private(struct kobject *obj)
{
	return container_of(obj, struct subsys_private, subsys.kobj);
}

static inline struct driver_private *to_driver(struct kobject *obj)
{
	return container_of(obj, struct driver_private, kobj);
}

__BEGIN_DECLS
// bus.cpp
int buses_init(void);
int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
void bus_notify(struct device *dev, enum bus_notifier_event value);
// A referenced private part of the bus, or NULL while it is not registered.
struct subsys_private *bus_to_subsys(const struct bus_type *bus);
bool bus_is_registered(const struct bus_type *bus);
struct device_driver *next_driver_iter(struct klist_iter *i);

// class.cpp
int classes_init(void);
// A referenced private part of the class, or NULL while it is not
// registered. Drop it with subsys_put.
struct subsys_private *class_to_subsys(const struct class_ *cls);

static inline struct subsys_private *subsys_get(struct subsys_private *sp)
{
	if (sp)
		kobject_get(&sp->subsys.kobj);
	return sp;
}
void subsys_put(struct subsys_private *sp);

// dd.cpp
int driver_probe_device(struct device_driver *drv, struct device *dev);
void driver_deferred_probe_add(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent);
int driver_sysfs_add(struct device *dev);
void driver_sysfs_remove(struct device *dev);
void device_driver_detach(struct device *dev);
void deferred_probe_extend_timeout(void);
int driver_match_device(struct device_driver *drv, struct device *dev);

// driver.cpp
int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);

// core.cpp
extern struct workqueue_struct *device_link_wq;
int device_links_check_suppliers(struct device *dev);
void device_links_force_bind(struct device *dev);
void device_links_driver_bound(struct device *dev);
void device_links_driver_cleanup(struct device *dev);
void device_links_no_driver(struct device *dev);
bool device_links_busy(struct device *dev);
void device_links_unbind_consumers(struct device *dev);
void device_links_purge(struct device *dev);
void device_unbind_cleanup(struct device *dev);
void fw_devlink_drivers_done(void);
int devlink_class_init(void);

// devres.cpp
int devres_release_all(struct device *dev);
void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(struct device *, void *, void *), void *data);

// platform.cpp, cpu, memory and the rest of driver_init.
int platform_bus_init(void);
int firmware_init(void);
int hypervisor_init(void);
// Later device-model work; empty until built.
void auxiliary_bus_init(void);
void cpu_dev_init(void);
void memory_dev_init(void);
void node_dev_init(void);
void container_dev_init(void);
__END_DECLS
