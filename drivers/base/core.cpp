// Device registration and teardown, glue directories, device attributes
// and uevent variables, device messages, class devices, root devices,
// renaming, moving, shutdown and online state.
//
// Context: process context. gdp_mutex serialises glue directories; the
// devices_kset list is changed under its spin lock; the device lock is
// taken around kill_device, the ready-to-probe bit, shutdown and
// online/offline.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/cdev.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/kasprintf.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/resource.h>
#include <orvek/delay.h>
#include <orvek/init.h>
#include <orvek/numa.h>
#include <arch/thread_info.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/vsprintf.h>
#include <orvek/workqueue.h>
#include <orvek/user_namespace.h>
#include <arch/pgtable.h>

#include "base.h"

struct kset *devices_kset;
// Frees device links after their last reference (device links).
struct workqueue_struct *device_link_wq;
struct kobject *dev_kobj;
struct kobject *sysfs_dev_char_kobj;
struct kobject *sysfs_dev_block_kobj;
void (*platform_notify)(struct device *dev);
void (*platform_notify_remove)(struct device *dev);

extern const struct kobj_type device_ktype;

// Teardown may run on a path that the I/O itself depends on: nothing it
// allocates may wait for I/O.
static unsigned int memalloc_noio_save(void)
{
	unsigned int flags = current->flags & PF_MEMALLOC_NOIO;

	current->flags |= PF_MEMALLOC_NOIO;
	return flags;
}

static void memalloc_noio_restore(unsigned int flags)
{
	current->flags = (current->flags & ~PF_MEMALLOC_NOIO) | flags;
}

static DEFINE_MUTEX(device_hotplug_lock);
static DEFINE_MUTEX(gdp_mutex);

extern "C" const char *dev_name(const struct device *dev)
{
	if (dev->init_name)
		return dev->init_name;
	return kobject_name(&dev->kobj);
}

extern "C" int dev_to_node(struct device *dev)
{
	return dev->numa_node;
}

extern "C" void lock_device_hotplug(void)
{
	mutex_lock(&device_hotplug_lock);
}

extern "C" void unlock_device_hotplug(void)
{
	mutex_unlock(&device_hotplug_lock);
}

// A writer that finds the lock taken has its system call restarted, so
// it never waits on the lock with sysfs's active reference held.
extern "C" int lock_device_hotplug_sysfs(void)
{
	if (mutex_trylock(&device_hotplug_lock))
		return 0;
	msleep(5);
	__atomic_fetch_or(&current->thread_info.flags, _TIF_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	return -ERESTARTNOINTR;
}

// ---- messages ----

extern "C" const char *dev_driver_string(const struct device *dev)
{
	struct device_driver *drv = READ_ONCE(dev->driver);

	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}

__printf(3, 0) static void __dev_printk(const char *level, const struct device *dev, const char *fmt, va_list args)
{
	struct va_format vaf;
	va_list copy;

	va_copy(copy, args);
	vaf.fmt = fmt;
	vaf.va = &copy;
	if (dev)
		printk("%s%s %s: %pV", level, dev_driver_string(dev), dev_name(dev), &vaf);
	else
		printk("%s(NULL device *): %pV", level, &vaf);
	va_end(copy);
}

extern "C" void dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	__dev_printk(level, dev, fmt, args);
	va_end(args);
}

#define define_dev_printk_level(func, kern_level)                          \
	extern "C" void func(const struct device *dev, const char *fmt, ...) \
	{                                                                  \
		va_list args;                                              \
		va_start(args, fmt);                                       \
		__dev_printk(kern_level, dev, fmt, args);                  \
		va_end(args);                                              \
	}

define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)
define_dev_printk_level(_dev_dbg, KERN_DEBUG)

extern "C" int dev_err_probe(const struct device *dev, int err, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	switch (err) {
	case -EPROBE_DEFER:
		device_set_deferred_probe_reason(dev, &vaf);
		dev_dbg(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
		break;
	case -ENOMEM:
		break;
	default:
		dev_err(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
		break;
	}
	va_end(args);
	return err;
}

// ---- attribute dispatch and generic attributes ----

static ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);
	ssize_t ret = -EIO;

	if (dev_attr->show)
		ret = dev_attr->show(dev, dev_attr, buf);
	if (ret >= (ssize_t)PAGE_SIZE)
		printk("dev_attr_show: %pS returned bad count\n", dev_attr->show);
	return ret;
}

static ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);

	if (dev_attr->store)
		return dev_attr->store(dev, dev_attr, buf, count);
	return -EIO;
}

static constinit const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

#define to_ext_attr(x) container_of(x, struct dev_ext_attribute, attr)

extern "C" ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf,
				      size_t size)
{
	struct dev_ext_attribute *ea = to_ext_attr(attr);
	unsigned long new_val;
	int ret;

	(void)dev;
	ret = kstrtoul(buf, 0, &new_val);
	if (ret)
		return ret;
	*(unsigned long *)(ea->var) = new_val;
	return size;
}

extern "C" ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)dev;
	return sysfs_emit(buf, "%lx\n", *(unsigned long *)(to_ext_attr(attr)->var));
}

extern "C" ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = to_ext_attr(attr);
	long new_val;
	int ret;

	(void)dev;
	ret = kstrtol(buf, 0, &new_val);
	if (ret)
		return ret;
	if (new_val > INT_MAX || new_val < INT_MIN)
		return -EINVAL;
	*(int *)(ea->var) = new_val;
	return size;
}

extern "C" ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)dev;
	return sysfs_emit(buf, "%d\n", *(int *)(to_ext_attr(attr)->var));
}

extern "C" ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t size)
{
	(void)dev;
	if (kstrtobool(buf, (bool *)to_ext_attr(attr)->var) < 0)
		return -EINVAL;
	return size;
}

extern "C" ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)dev;
	return sysfs_emit(buf, "%d\n", *(bool *)(to_ext_attr(attr)->var));
}

extern "C" int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return 0;
	if ((attr->attr.mode & 0222) && !attr->store)
		WARN(1, "Attribute %s: write permission without 'store'\n", attr->attr.name);
	if ((attr->attr.mode & 0444) && !attr->show)
		WARN(1, "Attribute %s: read permission without 'show'\n", attr->attr.name);
	return sysfs_create_file(&dev->kobj, &attr->attr);
}

extern "C" void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

extern "C" int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

extern "C" void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

// ---- uevents of devices ----

extern "C" const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid,
					  const char **tmp)
{
	char *s;

	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;
	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;
	// A '!' in a device name stands for the '/' a name cannot hold.
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);
	s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	for (char *p = s; *p; p++)
		if (*p == '!')
			*p = '/';
	*tmp = s;
	return s;
}

static int dev_uevent_filter(const struct kobject *kobj)
{
	if (kobj->ktype == &device_ktype) {
		const struct device *dev = container_of((struct kobject *)kobj, struct device, kobj);

		if (dev->bus)
			return 1;
		if (dev->class_)
			return 1;
	}
	return 0;
}

static const char *dev_uevent_name(const struct kobject *kobj)
{
	const struct device *dev = container_of((struct kobject *)kobj, struct device, kobj);

	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

static int dev_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	const struct device *dev = container_of((struct kobject *)kobj, struct device, kobj);
	struct device_driver *driver;
	int retval = 0;

	if (MAJOR(dev->devt)) {
		const char *tmp;
		const char *name;
		umode_t mode = 0;
		kuid_t uid = GLOBAL_ROOT_UID;
		kgid_t gid = GLOBAL_ROOT_GID;

		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (!uid_eq(uid, GLOBAL_ROOT_UID))
				add_uevent_var(env, "DEVUID=%u", from_kuid(&init_user_ns, uid));
			if (!gid_eq(gid, GLOBAL_ROOT_GID))
				add_uevent_var(env, "DEVGID=%u", from_kgid(&init_user_ns, gid));
			kfree(tmp);
		}
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	driver = READ_ONCE(dev->driver);
	if (driver)
		add_uevent_var(env, "DRIVER=%s", driver->name);
	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->class_ && dev->class_->dev_uevent)
		retval = dev->class_->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

static constinit const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

static ssize_t uevent_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct kobject *top_kobj;
	struct kset *kset;
	struct kobj_uevent_env *env;
	int len = 0;
	int retval;

	(void)attr;
	top_kobj = &dev->kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return 0;
	kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		return 0;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(&dev->kobj))
		return 0;
	env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	device_lock(dev);
	retval = kset->uevent_ops->uevent(&dev->kobj, env);
	device_unlock(dev);
	if (!retval)
		for (int i = 0; i < env->envp_idx; i++)
			len += sysfs_emit_at(buf, len, "%s\n", env->envp[i]);
	kfree(env);
	return len;
}

static ssize_t uevent_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	int rc;

	(void)attr;
	rc = kobject_synth_uevent(&dev->kobj, buf, count);
	if (rc) {
		dev_err(dev, "uevent: failed to send synthetic uevent: %d\n", rc);
		return rc;
	}
	return count;
}
static DEVICE_ATTR_RW(uevent);

static ssize_t online_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	(void)attr;
	device_lock(dev);
	val = !dev->offline;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}

static ssize_t online_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	bool val;
	int ret;

	(void)attr;
	ret = kstrtobool(buf, &val);
	if (ret < 0)
		return ret;
	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;
	ret = val ? device_online(dev) : device_offline(dev);
	unlock_device_hotplug();
	return ret < 0 ? ret : (ssize_t)count;
}
static DEVICE_ATTR_RW(online);

static ssize_t removable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const char *loc;

	(void)attr;
	switch (dev->removable) {
	case DEVICE_REMOVABLE:
		loc = "removable";
		break;
	case DEVICE_FIXED:
		loc = "fixed";
		break;
	default:
		loc = "unknown";
	}
	return sysfs_emit(buf, "%s\n", loc);
}
static DEVICE_ATTR_RO(removable);

static ssize_t dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	return sysfs_emit(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}
static DEVICE_ATTR_RO(dev);

static bool device_supports_offline(struct device *dev)
{
	return dev->bus && dev->bus->offline && dev->bus->online;
}

static int device_add_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;

	if (cls) {
		error = device_add_groups(dev, cls->dev_groups);
		if (error)
			return error;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_remove_class_groups;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_remove_type_groups;
	if (device_supports_offline(dev) && !dev->offline_disabled) {
		error = device_create_file(dev, &dev_attr_online);
		if (error)
			goto err_remove_dev_groups;
	}
	// No firmware node exists in this system, so there is never a
	// "waiting_for_supplier" file to make.
	if (dev->removable != DEVICE_REMOVABLE_NOT_SUPPORTED) {
		error = device_create_file(dev, &dev_attr_removable);
		if (error)
			goto err_remove_dev_online;
	}
	return 0;

err_remove_dev_online:
	device_remove_file(dev, &dev_attr_online);
err_remove_dev_groups:
	device_remove_groups(dev, dev->groups);
err_remove_type_groups:
	if (type)
		device_remove_groups(dev, type->groups);
err_remove_class_groups:
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
	return error;
}

static void device_remove_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;

	device_remove_file(dev, &dev_attr_removable);
	device_remove_file(dev, &dev_attr_online);
	device_remove_groups(dev, dev->groups);
	if (type)
		device_remove_groups(dev, type->groups);
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
}

// ---- kobject type of devices ----

static void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	// Resources of a device that was never bound (or is being freed
	// without device_del) go here.
	devres_release_all(dev);
	kfree(dev->dma_range_map);
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
		     dev_name(dev));
	kfree(p);
}

static const void *device_namespace(const struct kobject *kobj)
{
	const struct device *dev = container_of((struct kobject *)kobj, struct device, kobj);

	if (dev->class_ && dev->class_->namespace_)
		return dev->class_->namespace_(dev);
	return nullptr;
}

static void device_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	const struct device *dev = container_of((struct kobject *)kobj, struct device, kobj);

	if (dev->class_ && dev->class_->get_ownership)
		dev->class_->get_ownership(dev, uid, gid);
}

constinit const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.namespace_ = device_namespace,
	.get_ownership = device_get_ownership,
};

// ---- glue directories ----

struct class_dir {
	struct kobject kobj;
	const struct class_ *class_;
};

static void class_dir_release(struct kobject *kobj)
{
	kfree(container_of((struct kobject *)kobj, struct class_dir, kobj));
}

static const struct kobj_ns_type_operations *class_dir_child_ns_type(const struct kobject *kobj)
{
	const struct class_dir *dir = container_of((struct kobject *)kobj, struct class_dir, kobj);

	return dir->class_->ns_type;
}

static constinit const struct kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_dir_child_ns_type,
};

static struct kobject *class_dir_create_and_add(struct subsys_private *sp, struct kobject *parent_kobj)
{
	struct class_dir *dir;
	int retval;

	dir = (struct class_dir *)kzalloc(sizeof(*dir), GFP_KERNEL);
	if (!dir)
		return (struct kobject *)ERR_PTR(-ENOMEM);
	dir->class_ = sp->class_;
	kobject_init(&dir->kobj, &class_dir_ktype);
	dir->kobj.kset = &sp->glue_dirs;
	retval = kobject_add(&dir->kobj, parent_kobj, "%s", sp->class_->name);
	if (retval < 0) {
		kobject_put(&dir->kobj);
		return (struct kobject *)ERR_PTR(retval);
	}
	return &dir->kobj;
}

static struct kobject *virtual_dir;

extern "C" struct kobject *virtual_device_parent(struct device *dev)
{
	(void)dev;
	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir;
}

static struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	struct subsys_private *sp = class_to_subsys(dev->class_);

	if (sp) {
		struct kobject *kobj = nullptr;
		struct kobject *parent_kobj;
		struct kobject *k;

		if (parent == nullptr)
			parent_kobj = virtual_device_parent(dev);
		else if (parent->class_ && !dev->class_->ns_type) {
			subsys_put(sp);
			return &parent->kobj;
		} else {
			parent_kobj = &parent->kobj;
		}
		if (!parent_kobj) {
			subsys_put(sp);
			return (struct kobject *)ERR_PTR(-ENOMEM);
		}

		mutex_lock(&gdp_mutex);
		spin_lock(&sp->glue_dirs.list_lock);
		list_for_each_entry(k, &sp->glue_dirs.list, entry)
		{
			if (k->parent == parent_kobj) {
				kobj = kobject_get(k);
				break;
			}
		}
		spin_unlock(&sp->glue_dirs.list_lock);
		if (kobj) {
			mutex_unlock(&gdp_mutex);
			subsys_put(sp);
			return kobj;
		}
		k = class_dir_create_and_add(sp, parent_kobj);
		mutex_unlock(&gdp_mutex);
		subsys_put(sp);
		return k;
	}

	if (!parent && dev->bus) {
		struct device *dev_root = nullptr;
		struct subsys_private *bsp = bus_to_subsys(dev->bus);

		if (bsp) {
			dev_root = bsp->dev_root;
			subsys_put(bsp);
		}
		if (dev_root)
			return &dev_root->kobj;
	}
	if (parent)
		return &parent->kobj;
	return nullptr;
}

static bool live_in_glue_dir(struct kobject *kobj, struct device *dev)
{
	struct subsys_private *sp;
	bool retval;

	if (!kobj || !dev->class_)
		return false;
	sp = class_to_subsys(dev->class_);
	if (!sp)
		return false;
	retval = kobj->kset == &sp->glue_dirs;
	subsys_put(sp);
	return retval;
}

static struct kobject *get_glue_dir(struct device *dev)
{
	return dev->kobj.parent;
}

// Every kobject inside the directory holds a reference on it, so a count
// of one (the reference being dropped) means it is empty. gdp_mutex
// keeps a concurrent get_device_parent from finding it meanwhile.
static void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!live_in_glue_dir(glue_dir, dev))
		return;
	mutex_guard g(&gdp_mutex);
	if (kref_read(&glue_dir->kref) == 1)
		kobject_del(glue_dir);
	kobject_put(glue_dir);
}

// ---- class links ----

static int device_add_class_symlinks(struct device *dev)
{
	struct subsys_private *sp = class_to_subsys(dev->class_);
	int error;

	if (!sp)
		return 0;
	error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		goto exit;
	if (dev->parent) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}
	error = sysfs_create_link(&sp->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	goto exit;

out_device:
	sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
exit:
	subsys_put(sp);
	return error;
}

static void device_remove_class_symlinks(struct device *dev)
{
	struct subsys_private *sp = class_to_subsys(dev->class_);

	if (!sp)
		return;
	if (dev->parent)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_delete_link(&sp->subsys.kobj, &dev->kobj, dev_name(dev));
	subsys_put(sp);
}

// ---- /sys/dev links ----

static struct kobject *device_to_dev_kobj(struct device *dev)
{
	if (dev->class_)
		return dev->class_->dev_kobj;
	return sysfs_dev_char_kobj;
}

static int device_create_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[DEV_T_PRINT_MAX];

	if (!kobj)
		return 0;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

static void device_remove_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[DEV_T_PRINT_MAX];

	if (!kobj)
		return;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(kobj, devt_str);
}

// ---- registration ----

static void klist_children_get(struct klist_node *n)
{
	struct device_private *p = container_of(n, struct device_private, knode_parent);

	get_device(p->device);
}

static void klist_children_put(struct klist_node *n)
{
	struct device_private *p = container_of(n, struct device_private, knode_parent);

	put_device(p->device);
}

static int device_private_init(struct device *dev)
{
	dev->p = (struct device_private *)kzalloc(sizeof(*dev->p), GFP_KERNEL);
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

extern "C" void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	device_pm_init(dev);
	dev->numa_node = NUMA_NO_NODE;
	INIT_LIST_HEAD(&dev->links.consumers);
	INIT_LIST_HEAD(&dev->links.suppliers);
	INIT_LIST_HEAD(&dev->links.defer_sync);
	dev->links.status = DL_DEV_NO_DRIVER;
}

extern "C" int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	int err;

	va_start(vargs, fmt);
	err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

extern "C" struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

extern "C" void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

extern "C" bool kill_device(struct device *dev)
{
	if (dev->p->dead)
		return false;
	dev->p->dead = true;
	return true;
}

static void device_platform_notify(struct device *dev)
{
	// The ACPI and software-node glue find no companion: no device
	// carries a firmware node in this system.
	if (platform_notify)
		platform_notify(dev);
}

static void device_platform_notify_remove(struct device *dev)
{
	if (platform_notify_remove)
		platform_notify_remove(dev);
}

extern "C" int device_add(struct device *dev)
{
	struct subsys_private *sp;
	struct device *parent;
	struct kobject *kobj;
	struct kobject *glue_dir = nullptr;
	int error = -EINVAL;

	dev = get_device(dev);
	if (!dev)
		goto done;
	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}

	if (dev->init_name) {
		error = dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (dev_name(dev))
		error = 0;
	else if (dev->bus && dev->bus->dev_name)
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	else
		error = -EINVAL;
	if (error)
		goto name_error;

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = PTR_ERR(kobj);
		goto parent_error;
	}
	if (kobj)
		dev->kobj.parent = kobj;
	if (parent && dev_to_node(dev) == NUMA_NO_NODE)
		dev->numa_node = dev_to_node(parent);

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error) {
		glue_dir = kobj;
		goto Error;
	}
	device_platform_notify(dev);

	error = device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attrError;
	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;
	error = dpm_sysfs_add(dev);
	if (error)
		goto DPMError;
	device_pm_add(dev);

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		devtmpfs_create_node(dev);
	}

	bus_notify(dev, BUS_EVENT_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);

	// Firmware-derived links stay idle: no device has a firmware node.
	device_lock(dev);
	dev->flags |= 1UL << DEV_FLAG_READY_TO_PROBE;
	device_unlock(dev);
	bus_probe_device(dev);

	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	sp = class_to_subsys(dev->class_);
	if (sp) {
		struct class_interface *class_intf;

		mutex_lock(&sp->mutex);
		klist_add_tail(&dev->p->knode_class, &sp->klist_devices);
		list_for_each_entry(class_intf, &sp->interfaces, node)
		{
			if (class_intf->add_dev)
				class_intf->add_dev(dev, class_intf);
		}
		mutex_unlock(&sp->mutex);
		subsys_put(sp);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	device_pm_remove(dev);
	dpm_sysfs_remove(dev);
DPMError:
	dev->driver = nullptr;
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attrError:
	device_platform_notify_remove(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, glue_dir);
parent_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

extern "C" int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

extern "C" void device_del(struct device *dev)
{
	struct subsys_private *sp;
	struct device *parent = dev->parent;
	struct kobject *glue_dir = nullptr;
	unsigned int noio_flag;

	device_lock(dev);
	kill_device(dev);
	device_unlock(dev);

	noio_flag = memalloc_noio_save();
	bus_notify(dev, BUS_EVENT_DEL_DEVICE);
	dpm_sysfs_remove(dev);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}

	sp = class_to_subsys(dev->class_);
	if (sp) {
		struct class_interface *class_intf;

		device_remove_class_symlinks(dev);
		mutex_lock(&sp->mutex);
		list_for_each_entry(class_intf, &sp->interfaces, node)
		{
			if (class_intf->remove_dev)
				class_intf->remove_dev(dev, class_intf);
		}
		klist_del(&dev->p->knode_class);
		mutex_unlock(&sp->mutex);
		subsys_put(sp);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	device_pm_remove(dev);
	driver_deferred_probe_del(dev);
	device_platform_notify_remove(dev);
	device_links_purge(dev);
	devres_release_all(dev);
	bus_notify(dev, BUS_EVENT_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);
	memalloc_noio_restore(noio_flag);
	put_device(parent);
}

extern "C" void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}

// ---- children ----

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	struct device_private *p;

	if (!n)
		return nullptr;
	p = container_of(n, struct device_private, knode_parent);
	return p->device;
}

static struct device *prev_device(struct klist_iter *i)
{
	struct klist_node *n = klist_prev(i);
	struct device_private *p;

	if (!n)
		return nullptr;
	p = container_of(n, struct device_private, knode_parent);
	return p->device;
}

extern "C" int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = next_device(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" int device_for_each_child_reverse(struct device *parent, void *data,
					     int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = prev_device(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *device_find_child(struct device *parent, void *data,
					     int (*match)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;

	if (!parent || !parent->p)
		return nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = next_device(&i)))
		if (match(child, data)) {
			get_device(child);
			break;
		}
	klist_iter_exit(&i);
	return child;
}

static int match_name(struct device *dev, void *data)
{
	return sysfs_streq(dev_name(dev), (const char *)data);
}

extern "C" struct device *device_find_child_by_name(struct device *parent, const char *name)
{
	return device_find_child(parent, (void *)name, match_name);
}

static int match_any(struct device *dev, void *unused)
{
	(void)dev;
	(void)unused;
	return 1;
}

extern "C" struct device *device_find_any_child(struct device *parent)
{
	return device_find_child(parent, nullptr, match_any);
}

extern "C" int device_match_name(struct device *dev, const void *name)
{
	return sysfs_streq(dev_name(dev), (const char *)name);
}

extern "C" int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

extern "C" int device_match_fwnode(struct device *dev, const void *fwnode)
{
	return dev->fwnode == fwnode;
}

extern "C" int device_match_devt(struct device *dev, const void *pdevt)
{
	return dev->devt == *(const dev_t *)pdevt;
}

extern "C" int device_match_any(struct device *dev, const void *unused)
{
	(void)dev;
	(void)unused;
	return 1;
}

extern "C" void device_set_node(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
	dev->of_node = nullptr;
}

// ---- class devices and root devices ----

static void device_create_release(struct device *dev)
{
	kfree(dev);
}

__printf(6, 0) static struct device *device_create_groups_vargs(const struct class_ *cls, struct device *parent,
								dev_t devt, void *drvdata,
								const struct attribute_group **groups,
								const char *fmt, va_list args)
{
	struct device *dev;
	int retval = -ENODEV;

	if (IS_ERR_OR_NULL(cls))
		goto error;
	dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		retval = -ENOMEM;
		goto error;
	}
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);
	retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (retval)
		goto error_put;
	retval = device_add(dev);
	if (retval)
		goto error_put;
	return dev;
error_put:
	put_device(dev);
error:
	return (struct device *)ERR_PTR(retval);
}

extern "C" struct device *device_create(const struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					const char *fmt, ...)
{
	va_list vargs;
	struct device *dev;

	va_start(vargs, fmt);
	dev = device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" struct device *device_create_with_groups(const struct class_ *cls, struct device *parent, dev_t devt,
						    void *drvdata, const struct attribute_group **groups,
						    const char *fmt, ...)
{
	va_list vargs;
	struct device *dev;

	va_start(vargs, fmt);
	dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" void device_destroy(const struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);

	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}

static void root_device_release(struct device *dev)
{
	kfree(container_of(dev, struct root_device, dev));
}

extern "C" struct device *__root_device_register(const char *name, struct module *owner)
{
	struct root_device *root;
	int err = -ENOMEM;

	root = (struct root_device *)kzalloc(sizeof(struct root_device), GFP_KERNEL);
	if (!root)
		return (struct device *)ERR_PTR(err);
	err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return (struct device *)ERR_PTR(err);
	}
	root->dev.release = root_device_release;
	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return (struct device *)ERR_PTR(err);
	}
	// Every driver is built in: no module directory exists to link to.
	root->owner = owner;
	return &root->dev;
}

extern "C" void root_device_unregister(struct device *dev)
{
	device_unregister(dev);
}

// ---- renaming and moving ----

// The class directory's link is renamed first; when the kobject rename
// then fails, the link gets its old name back, so a failed rename leaves
// the device as it was.
extern "C" int device_rename(struct device *dev, const char *new_name)
{
	struct subsys_private *sp = nullptr;
	struct kobject *kobj;
	char *old_device_name = nullptr;
	int error;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	kobj = &dev->kobj;
	old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}
	if (dev->class_) {
		sp = class_to_subsys(dev->class_);
		if (!sp) {
			error = -EINVAL;
			goto out;
		}
		error = sysfs_rename_link_ns(&sp->subsys.kobj, kobj, old_device_name, new_name,
					     kobject_namespace(kobj));
		if (error)
			goto out;
	}
	error = kobject_rename(kobj, new_name);
	if (error && sp)
		sysfs_rename_link_ns(&sp->subsys.kobj, kobj, new_name, old_device_name, kobject_namespace(kobj));
out:
	subsys_put(sp);
	put_device(dev);
	kfree(old_device_name);
	return error;
}

static void devices_kset_move_before(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	spin_lock_guard g(&devices_kset->list_lock);
	list_move_tail(&deva->kobj.entry, &devb->kobj.entry);
}

static void devices_kset_move_after(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	spin_lock_guard g(&devices_kset->list_lock);
	list_move(&deva->kobj.entry, &devb->kobj.entry);
}

static void devices_kset_move_last(struct device *dev)
{
	if (!devices_kset)
		return;
	spin_lock_guard g(&devices_kset->list_lock);
	list_move_tail(&dev->kobj.entry, &devices_kset->list);
}

static int device_move_class_links(struct device *dev, struct device *old_parent, struct device *new_parent)
{
	int error = 0;

	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	if (new_parent)
		error = sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
	return error;
}

enum dpm_order {
	DPM_ORDER_NONE,
	DPM_ORDER_DEV_AFTER_PARENT,
	DPM_ORDER_PARENT_BEFORE_DEV,
	DPM_ORDER_DEV_LAST,
};


extern "C" int device_move(struct device *dev, struct device *new_parent, int dpm_order)
{
	int error;
	struct device *old_parent;
	struct kobject *new_parent_kobj;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	device_pm_lock();
	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent(dev, new_parent);
	if (IS_ERR(new_parent_kobj)) {
		error = PTR_ERR(new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	dev->parent = new_parent;
	if (old_parent)
		klist_remove(&dev->p->knode_parent);
	if (new_parent) {
		klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);
		dev->numa_node = dev_to_node(new_parent);
	}
	if (dev->class_) {
		error = device_move_class_links(dev, old_parent, new_parent);
		if (error) {
			device_move_class_links(dev, new_parent, old_parent);
			if (!kobject_move(&dev->kobj, &old_parent->kobj)) {
				if (new_parent)
					klist_remove(&dev->p->knode_parent);
				dev->parent = old_parent;
				if (old_parent) {
					klist_add_tail(&dev->p->knode_parent, &old_parent->p->klist_children);
					dev->numa_node = dev_to_node(old_parent);
				}
			}
			cleanup_glue_dir(dev, new_parent_kobj);
			put_device(new_parent);
			goto out;
		}
	}
	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		device_pm_move_after(dev, new_parent);
		devices_kset_move_after(dev, new_parent);
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		device_pm_move_before(new_parent, dev);
		devices_kset_move_before(new_parent, dev);
		break;
	case DPM_ORDER_DEV_LAST:
		device_pm_move_last(dev);
		devices_kset_move_last(dev);
		break;
	}
	put_device(old_parent);
out:
	device_pm_unlock();
	put_device(dev);
	return error;
}

// ---- online state ----

static int device_check_offline(struct device *dev, void *not_used)
{
	int ret;

	ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;
	(void)not_used;
	return device_supports_offline(dev) && !dev->offline ? -EBUSY : 0;
}

extern "C" int device_offline(struct device *dev)
{
	int ret;

	if (dev->offline_disabled)
		return -EPERM;
	ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;
	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = 1;
		} else {
			ret = dev->bus->offline(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline = true;
			}
		}
	}
	device_unlock(dev);
	return ret;
}

extern "C" int device_online(struct device *dev)
{
	int ret = 0;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = dev->bus->online(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline = false;
			}
		} else {
			ret = 1;
		}
	}
	device_unlock(dev);
	return ret;
}

// ---- shutdown ----

extern "C" void device_shutdown(void)
{
	struct device *dev, *parent;

	wait_for_device_probe();
	device_block_probing();
	// CPU frequency scaling is not built: nothing to suspend here.

	spin_lock(&devices_kset->list_lock);
	// Devices go in reverse list order: children and consumers come
	// after their parents and suppliers in the list.
	while (!list_empty(&devices_kset->list)) {
		dev = list_entry(devices_kset->list.prev, struct device, kobj.entry);
		parent = get_device(dev->parent);
		get_device(dev);
		list_del_init(&dev->kobj.entry);
		spin_unlock(&devices_kset->list_lock);

		if (parent)
			device_lock(parent);
		device_lock(dev);
		pm_runtime_get_noresume(dev);
		pm_runtime_barrier(dev);
		if (dev->class_ && dev->class_->shutdown_pre) {
			if (initcall_debug)
				dev_info(dev, "shutdown_pre\n");
			dev->class_->shutdown_pre(dev);
		}
		if (dev->bus && dev->bus->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->bus->shutdown(dev);
		} else if (dev->driver && dev->driver->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->driver->shutdown(dev);
		}
		device_unlock(dev);
		if (parent)
			device_unlock(parent);
		put_device(dev);
		put_device(parent);
		spin_lock(&devices_kset->list_lock);
	}
	spin_unlock(&devices_kset->list_lock);
}

// ---- start ----

extern "C" int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	device_link_wq = alloc_workqueue("device_link_wq", 0, 0);
	if (!device_link_wq)
		goto wq_err;
	return 0;

wq_err:
	kobject_put(sysfs_dev_char_kobj);
char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}
