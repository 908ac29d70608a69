// The device model: devices, their types and attributes, buses, drivers
// and classes. Every device passes through device_add, which places it in
// /sys/devices, announces it to its bus, class, devtmpfs and user space
// and offers it to drivers; device_del takes it down in reverse order.
#pragma once

#include <orvek/compiler.h>
#include <orvek/devres.h>
#include <orvek/kdev_t.h>
#include <orvek/klist.h>
#include <orvek/kobject.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/notifier.h>
#include <orvek/refcount.h>
#include <orvek/spinlock.h>
#include <orvek/sysfs.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>
#include <orvek/workqueue.h>

struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct subsys_private;
struct bus_type;
struct class_;
struct device_type;
struct module;
struct fwnode_handle;
struct device_node;
struct dev_pm_ops;
struct dev_pm_domain;
struct iommu_ops;
struct dev_pin_info;
struct work_struct;
struct va_format;

enum dl_dev_state {
	DL_DEV_NO_DRIVER = 0,
	DL_DEV_PROBING,
	DL_DEV_DRIVER_BOUND,
	DL_DEV_UNBINDING,
};

// Device links: a consumer that depends on a supplier. Both devices'
// link lists are guarded by device_links_lock; readers use its SRCU.
struct dev_links_info {
	struct list_head suppliers;
	struct list_head consumers;
	struct list_head defer_sync;
	enum dl_dev_state status;
};

#define DL_FLAG_STATELESS (1U << 0)
#define DL_FLAG_AUTOREMOVE_CONSUMER (1U << 1)
#define DL_FLAG_PM_RUNTIME (1U << 2)
#define DL_FLAG_RPM_ACTIVE (1U << 3)
#define DL_FLAG_AUTOREMOVE_SUPPLIER (1U << 4)
#define DL_FLAG_AUTOPROBE_CONSUMER (1U << 5)
#define DL_FLAG_MANAGED (1U << 6)
#define DL_FLAG_SYNC_STATE_ONLY (1U << 7)
#define DL_FLAG_INFERRED (1U << 8)
#define DL_FLAG_CYCLE (1U << 9)

enum device_link_state {
	DL_STATE_NONE = -1,
	DL_STATE_DORMANT = 0,
	DL_STATE_AVAILABLE,
	DL_STATE_CONSUMER_PROBE,
	DL_STATE_ACTIVE,
	DL_STATE_SUPPLIER_UNBIND,
};


// The least of power management each device carries: its place on the
// device PM list (guarded by dpm_list_mtx) and a runtime-PM usage count
// that no runtime-PM engine reads yet.
struct dev_pm_info {
	struct list_head entry;
	bool is_prepared : 1;
	bool in_dpm_list : 1;
	bool lock_initialised : 1;
	bool no_pm_required : 1;
	atomic_t usage_count;
	spinlock_t lock;
};

enum device_removable {
	DEVICE_REMOVABLE_NOT_SUPPORTED = 0,
	DEVICE_REMOVABLE_UNKNOWN,
	DEVICE_FIXED,
	DEVICE_REMOVABLE,
};

enum struct_device_flags {
	DEV_FLAG_READY_TO_PROBE = 0,
	DEV_FLAG_COUNT
};

struct device {
	struct kobject kobj;
	struct device *parent;
	struct device_private *p;
	const char *init_name;
	const struct device_type *type;
	const struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	void *driver_data;
	struct mutex mutex; // the device lock
	struct dev_links_info links;
	struct dev_pm_info power;
	struct dev_pm_domain *pm_domain;
	struct dev_pin_info *pins;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	u64 bus_dma_limit;
	const void *dma_range_map;
	void *dma_parms;
	struct list_head dma_pools;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	int numa_node;
	dev_t devt;
	u32 id;
	spinlock_t devres_lock;
	struct list_head devres_head; // guarded by devres_lock
	const struct class_ *class_;
	const struct attribute_group **groups;
	void (*release)(struct device *dev);
	enum device_removable removable;
	bool offline_disabled : 1;
	bool offline : 1;
	bool of_node_reused : 1;
	bool state_synced : 1;
	bool can_match : 1;
	unsigned long flags; // enum struct_device_flags bits
};

struct device_link {
	struct device *supplier;
	struct list_head s_node; // in supplier->links.consumers
	struct device *consumer;
	struct list_head c_node; // in consumer->links.suppliers
	struct device link_dev;
	enum device_link_state status;
	u32 flags;
	refcount_t rpm_active;
	struct kref kref;
	struct work_struct rm_work;
	bool supplier_preactivated;
};

struct device_type {
	const char *name;
	const struct attribute_group **groups;
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid);
	void (*release)(struct device *dev);
	const struct dev_pm_ops *pm;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

struct dev_ext_attribute {
	struct device_attribute attr;
	void *var;
};

#define __ATTR(_name, _mode, _show, _store) {.attr = {.name = #_name, .mode = (_mode)}, .show = _show, .store = _store}
#define DEVICE_ATTR(_name, _mode, _show, _store) struct device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DEVICE_ATTR_RW(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0644, _name##_show, _name##_store)
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0444, _name##_show, nullptr)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0200, nullptr, _name##_store)

enum probe_type {
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

struct device_driver {
	const char *name;
	const struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	enum probe_type probe_type;
	const void *of_match_table;
	const void *acpi_match_table;
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct attribute_group **dev_groups;
	const struct dev_pm_ops *pm;
	void (*coredump)(struct device *dev);
	struct driver_private *p;
};

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

struct bus_type {
	const char *name;
	const char *dev_name;
	struct device *dev_root;
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	void (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*online)(struct device *dev);
	int (*offline)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	int (*num_vf)(struct device *dev);
	int (*dma_configure)(struct device *dev);
	void (*dma_cleanup)(struct device *dev);
	const struct dev_pm_ops *pm;
	const struct iommu_ops *iommu_ops;
	bool need_parent_lock;
};

struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(const struct bus_type *bus, char *buf);
	ssize_t (*store)(const struct bus_type *bus, const char *buf, size_t count);
};

enum bus_notifier_event {
	BUS_EVENT_ADD_DEVICE = 1,
	BUS_EVENT_DEL_DEVICE,
	BUS_EVENT_REMOVED_DEVICE,
	BUS_EVENT_BIND_DRIVER,
	BUS_EVENT_BOUND_DRIVER,
	BUS_EVENT_UNBIND_DRIVER,
	BUS_EVENT_UNBOUND_DRIVER,
	BUS_EVENT_DRIVER_NOT_BOUND,
};

struct subsys_interface {
	const char *name;
	const struct bus_type *subsys;
	struct list_head node;
	int (*add_dev)(struct device *dev, struct subsys_interface *sif);
	void (*remove_dev)(struct device *dev, struct subsys_interface *sif);
};

// A device class ("class" is a C++ keyword; the type keeps the name with
// a trailing underscore).
struct class_ {
	const char *name;
	const struct attribute_group **class_groups;
	const struct attribute_group **dev_groups;
	struct kobject *dev_kobj;
	int (*dev_uevent)(const struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(const struct device *dev, umode_t *mode);
	void (*class_release)(const struct class_ *cls);
	void (*dev_release)(struct device *dev);
	int (*shutdown_pre)(struct device *dev);
	const struct kobj_ns_type_operations *ns_type;
	const void *(*namespace_)(const struct device *dev);
	void (*get_ownership)(const struct device *dev, kuid_t *uid, kgid_t *gid);
	const struct dev_pm_ops *pm;
};

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(const struct class_ *cls, const struct class_attribute *attr, char *buf);
	ssize_t (*store)(const struct class_ *cls, const struct class_attribute *attr, const char *buf, size_t count);
};

struct class_interface {
	struct list_head node;
	const struct class_ *class_;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

struct class_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
	struct subsys_private *sp;
};

struct root_device {
	struct device dev;
	struct module *owner;
};

static inline struct device *kobj_to_dev(struct kobject *kobj)
{
	return container_of(kobj, struct device, kobj);
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

static inline bool device_is_registered(struct device *dev)
{
	return dev->kobj.state_in_sysfs;
}

static inline void device_lock(struct device *dev)
{
	mutex_lock(&dev->mutex);
}

static inline int device_trylock(struct device *dev)
{
	return mutex_trylock(&dev->mutex);
}

static inline void device_unlock(struct device *dev)
{
	mutex_unlock(&dev->mutex);
}

static inline void dev_set_uevent_suppress(struct device *dev, int val)
{
	dev->kobj.uevent_suppress = val;
}

static inline bool dev_flag_ready_to_probe(const struct device *dev)
{
	return dev->flags & (1UL << DEV_FLAG_READY_TO_PROBE);
}

__BEGIN_DECLS
// Start of the device model, once at boot before the initcalls.
void driver_init(void);
int devtmpfs_init(void);
int devtmpfs_mount(void);
int devtmpfs_create_node(struct device *dev);
int devtmpfs_delete_node(struct device *dev);

extern struct kset *devices_kset;
extern struct kobject *dev_kobj;
extern struct kobject *sysfs_dev_char_kobj;
extern struct kobject *sysfs_dev_block_kobj;
extern struct kset *system_kset;
extern struct device platform_bus;
extern const struct bus_type platform_bus_type;
extern void (*platform_notify)(struct device *dev);
extern void (*platform_notify_remove)(struct device *dev);

// Registration and teardown.
void device_initialize(struct device *dev);
__printf(2, 3) int dev_set_name(struct device *dev, const char *name, ...);
[[nodiscard]] int device_add(struct device *dev);
[[nodiscard]] int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
bool kill_device(struct device *dev);
int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
int device_for_each_child_reverse(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data));
struct device *device_find_child_by_name(struct device *parent, const char *name);
struct device *device_find_any_child(struct device *parent);
int device_match_name(struct device *dev, const void *name);
int device_match_devt(struct device *dev, const void *pdevt);
int device_match_fwnode(struct device *dev, const void *fwnode);
int device_match_of_node(struct device *dev, const void *np);
int device_match_any(struct device *dev, const void *unused);
void device_set_node(struct device *dev, struct fwnode_handle *fwnode);
const char *dev_driver_string(const struct device *dev);
int devices_init(void);

// Attributes and uevents.
int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
int device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
int dev_err_probe(const struct device *dev, int err, const char *fmt, ...) __printf(3, 4);
__printf(3, 4) void dev_printk(const char *level, const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_warn(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_info(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_notice(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_crit(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_dbg(const struct device *dev, const char *fmt, ...);

// Class devices, root devices, renaming and moving, shutdown.
__printf(5, 6) struct device *device_create(const struct class_ *cls, struct device *parent, dev_t devt,
					    void *drvdata, const char *fmt, ...);
__printf(6, 7) struct device *device_create_with_groups(const struct class_ *cls, struct device *parent, dev_t devt,
							void *drvdata, const struct attribute_group **groups,
							const char *fmt, ...);
void device_destroy(const struct class_ *cls, dev_t devt);
struct device *__root_device_register(const char *name, struct module *owner);
void root_device_unregister(struct device *root);
int device_rename(struct device *dev, const char *new_name);
int device_move(struct device *dev, struct device *new_parent, int dpm_order);
void device_shutdown(void);
int device_online(struct device *dev);
int device_offline(struct device *dev);
void lock_device_hotplug(void);
void unlock_device_hotplug(void);
int lock_device_hotplug_sysfs(void);
struct kobject *virtual_device_parent(struct device *dev);
int device_is_dependent(struct device *dev, void *target);

// Device links.
struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags);
void device_link_del(struct device_link *link);
void device_link_remove(void *consumer, struct device *supplier);

// Buses and drivers.
int bus_register(const struct bus_type *bus);
void bus_unregister(const struct bus_type *bus);
int bus_rescan_devices(const struct bus_type *bus);
int bus_for_each_dev(const struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(const struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data));
int bus_for_each_drv(const struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data));
int bus_register_notifier(const struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(const struct bus_type *bus, struct notifier_block *nb);
struct kset *bus_get_kset(const struct bus_type *bus);
struct device *subsys_find_device_by_id(const struct bus_type *bus, unsigned int id, struct device *hint);
int subsys_interface_register(struct subsys_interface *sif);
void subsys_interface_unregister(struct subsys_interface *sif);
int subsys_system_register(const struct bus_type *subsys, const struct attribute_group **groups);
int subsys_virtual_register(const struct bus_type *subsys, const struct attribute_group **groups);
int bus_create_file(const struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(const struct bus_type *bus, struct bus_attribute *attr);
int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, const struct bus_type *bus);
int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
				  int (*match)(struct device *dev, const void *data));
int driver_create_file(struct device_driver *driver, const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *driver, const struct driver_attribute *attr);
int driver_set_override(struct device *dev, const char **override, const char *s, size_t len);
void bus_sort_breadthfirst(const struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b));

// Probing and binding.
int device_attach(struct device *dev);
void device_initial_probe(struct device *dev);
int device_bind_driver(struct device *dev);
void device_release_driver(struct device *dev);
int device_driver_attach(struct device_driver *drv, struct device *dev);
int driver_attach(struct device_driver *drv);
void driver_detach(struct device_driver *drv);
void device_block_probing(void);
void device_unblock_probing(void);
void driver_deferred_probe_trigger(void);
void wait_for_device_probe(void);
int driver_probe_done(void);
bool device_is_bound(struct device *dev);
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf);

// Classes.
[[nodiscard]] int class_register(const struct class_ *cls);
void class_unregister(const struct class_ *cls);
struct class_ *class_create(const char *name);
void class_destroy(const struct class_ *cls);
bool class_is_registered(const struct class_ *cls);
int class_create_file_ns(const struct class_ *cls, const struct class_attribute *attr, const void *ns);
void class_remove_file_ns(const struct class_ *cls, const struct class_attribute *attr, const void *ns);
void class_dev_iter_init(struct class_dev_iter *iter, const struct class_ *cls, const struct device *start,
			 const struct device_type *type);
struct device *class_dev_iter_next(struct class_dev_iter *iter);
void class_dev_iter_exit(struct class_dev_iter *iter);
int class_for_each_device(const struct class_ *cls, const struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data));
struct device *class_find_device(const struct class_ *cls, const struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data));
int class_interface_register(struct class_interface *intf);
void class_interface_unregister(struct class_interface *intf);

// Least of power management: the device PM list and its sysfs group.
void device_pm_init(struct device *dev);
void device_pm_add(struct device *dev);
void device_pm_remove(struct device *dev);
// Reorders the PM list; the caller holds the PM list lock.
void device_pm_move_last(struct device *dev);
void device_pm_lock(void);
void device_pm_unlock(void);
void device_pm_move_before(struct device *deva, struct device *devb);
void device_pm_move_after(struct device *deva, struct device *devb);
void device_pm_move_to_tail(struct device *dev);
bool device_link_flags_valid(u32 flags);
int dpm_sysfs_add(struct device *dev);
void dpm_sysfs_remove(struct device *dev);
void pm_runtime_init(struct device *dev);
void pm_runtime_get_noresume(struct device *dev);
void pm_runtime_put_noidle(struct device *dev);
void pm_runtime_barrier(struct device *dev);
void pm_runtime_reinit(struct device *dev);
void pm_runtime_remove(struct device *dev);

// Device number of a device node name.
const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid,
			       const char **tmp);
__END_DECLS

#define root_device_register(name) __root_device_register(name, nullptr)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, fmt, ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, fmt, ##__VA_ARGS__)
#define dev_dbg(dev, fmt, ...) _dev_dbg(dev, fmt, ##__VA_ARGS__)
