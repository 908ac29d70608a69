// Character devices: reserved device-number ranges (shown in
// /proc/devices) and the cdev map that opening a device node searches.
//
// Locking: chrdevs_lock (a mutex) guards the range table and is also the
// lock of cdev_map; cdev_lock (a spinlock) guards inode->i_cdev,
// inode->i_devices and every cdev's inode list.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/cdev.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/kobj_map.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/textsearch.h>

#include "internal.h"

static struct kobj_map *cdev_map;
static DEFINE_MUTEX(chrdevs_lock);
static DEFINE_SPINLOCK(cdev_lock);

// One reserved range of minors of one major.
static struct char_device_struct {
	struct char_device_struct *next; // sorted by major, then base minor
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev; // made by __register_chrdev, else NULL
} *chrdevs[CHRDEV_MAJOR_HASH_SIZE]; // guarded by chrdevs_lock

static inline int major_to_index(unsigned major)
{
	return major % CHRDEV_MAJOR_HASH_SIZE;
}

extern "C" void chrdev_show(struct seq_file *f, int major)
{
	struct char_device_struct *cd;

	mutex_guard g(&chrdevs_lock);
	for (cd = chrdevs[major_to_index(major)]; cd; cd = cd->next) {
		if (cd->major == (unsigned)major)
			seq_printf(f, "%3d %s\n", cd->major, cd->name);
	}
}

// A free dynamic major: first one whose whole bucket is empty, from 254
// down to 234, then one absent from its bucket, from 511 down to 384.
static int find_dynamic_major(void)
{
	int i;
	struct char_device_struct *cd;

	for (i = ARRAY_SIZE(chrdevs) - 1; i >= CHRDEV_MAJOR_DYN_END; i--) {
		if (chrdevs[i] == nullptr)
			return i;
	}
	for (i = CHRDEV_MAJOR_DYN_EXT_START; i >= CHRDEV_MAJOR_DYN_EXT_END; i--) {
		for (cd = chrdevs[major_to_index(i)]; cd; cd = cd->next)
			if (cd->major == (unsigned)i)
				break;
		if (cd == nullptr)
			return i;
	}
	return -EBUSY;
}

static struct char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor,
							   int minorct, const char *name)
{
	struct char_device_struct *cd, *curr, *prev = nullptr;
	int ret;
	int i;

	if (major >= CHRDEV_MAJOR_MAX) {
		pr_err("CHRDEV \"%s\" major requested (%u) is greater than the maximum (%u)\n", name, major,
		       CHRDEV_MAJOR_MAX - 1);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}
	if ((long)minorct > (long)MINORMASK + 1 - (long)baseminor) {
		pr_err("CHRDEV \"%s\" minor range requested (%u-%u) is out of range of maximum range (%u-%u) for a single major\n",
		       name, baseminor, baseminor + minorct - 1, 0, MINORMASK);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}
	cd = (struct char_device_struct *)kzalloc(sizeof(struct char_device_struct), GFP_KERNEL);
	if (cd == nullptr)
		return (struct char_device_struct *)ERR_PTR(-ENOMEM);

	mutex_lock(&chrdevs_lock);
	if (major == 0) {
		ret = find_dynamic_major();
		if (ret < 0) {
			pr_err("CHRDEV \"%s\" dynamic allocation region is full\n", name);
			goto out;
		}
		major = ret;
	}
	ret = -EBUSY;
	i = major_to_index(major);
	for (curr = chrdevs[i]; curr; prev = curr, curr = curr->next) {
		if (curr->major < major)
			continue;
		if (curr->major > major)
			break;
		if (curr->baseminor + curr->minorct <= baseminor)
			continue;
		if (curr->baseminor >= baseminor + minorct)
			break;
		goto out;
	}
	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strscpy(cd->name, name, sizeof(cd->name));
	if (!prev) {
		cd->next = curr;
		chrdevs[i] = cd;
	} else {
		cd->next = prev->next;
		prev->next = cd;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return (struct char_device_struct *)ERR_PTR(ret);
}

static struct char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	struct char_device_struct *cd = nullptr, **cp;
	int i = major_to_index(major);

	mutex_guard g(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	return cd;
}

extern "C" int register_chrdev_region(dev_t from, unsigned count, const char *name)
{
	struct char_device_struct *cd;
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		cd = __register_chrdev_region(MAJOR(n), MINOR(n), next - n, name);
		if (IS_ERR(cd))
			goto fail;
	}
	return 0;
fail:
	to = n;
	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
	}
	return PTR_ERR(cd);
}

extern "C" int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
	struct char_device_struct *cd = __register_chrdev_region(0, baseminor, count, name);

	if (IS_ERR(cd))
		return PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}

extern "C" void unregister_chrdev_region(dev_t from, unsigned count)
{
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
	}
}

extern "C" int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
				 const struct file_operations *fops)
{
	struct char_device_struct *cd;
	struct cdev *cdev;
	int err = -ENOMEM;

	cd = __register_chrdev_region(major, baseminor, count, name);
	if (IS_ERR(cd))
		return PTR_ERR(cd);
	cdev = cdev_alloc();
	if (!cdev)
		goto out2;
	cdev->owner = fops->owner;
	cdev->ops = fops;
	err = kobject_set_name(&cdev->kobj, "%s", name);
	if (err)
		goto out;
	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;
	cd->cdev = cdev;
	return major ? 0 : cd->major;
out:
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, count));
	return err;
}

extern "C" void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name)
{
	struct char_device_struct *cd;

	(void)name;
	cd = __unregister_chrdev_region(major, baseminor, count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

// ---- opening ----

// Built-in code only: a cdev's owner module is always NULL, so the
// module pin of try_module_get cannot fail; the kobject may be dying.
static struct kobject *cdev_get(struct cdev *p)
{
	struct module *owner = p->owner;
	struct kobject *kobj;

	if (!try_module_get(owner))
		return nullptr;
	kobj = kobject_get_unless_zero(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj;
}

extern "C" void cdev_put(struct cdev *p)
{
	if (p) {
		struct module *owner = p->owner;

		kobject_put(&p->kobj);
		module_put(owner);
	}
}

extern "C" int chrdev_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *fops;
	struct cdev *p;
	struct cdev *new_cdev = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = (struct cdev *)inode->i_cdev;
	if (!p) {
		struct kobject *kobj;
		int idx;

		spin_unlock(&cdev_lock);
		kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		new_cdev = container_of(kobj, struct cdev, kobj);
		spin_lock(&cdev_lock);
		// Another open may have bound the inode meanwhile.
		p = (struct cdev *)inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_cdev;
			list_add(&inode->i_devices, &p->list);
			new_cdev = nullptr;
		} else if (!cdev_get(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_get(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_lock);
	cdev_put(new_cdev);
	if (ret)
		return ret;

	ret = -ENXIO;
	fops = p->ops;
	if (!fops || !try_module_get(fops->owner))
		goto out_cdev_put;
	module_put(filp->f_op->owner);
	filp->f_op = fops;
	if (filp->f_op->open) {
		ret = filp->f_op->open(inode, filp);
		if (ret)
			goto out_cdev_put;
	}
	return 0;
out_cdev_put:
	cdev_put(p);
	return ret;
}

extern "C" void cd_forget(struct inode *inode)
{
	spin_lock_guard g(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
}

static void cdev_purge(struct cdev *cdev)
{
	spin_lock_guard g(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode = container_of(cdev->list.next, struct inode, i_devices);

		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
}

constinit const struct file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};

static struct kobject *exact_match(dev_t dev, int *part, void *data)
{
	(void)dev;
	(void)part;
	return &((struct cdev *)data)->kobj;
}

static int exact_lock(dev_t dev, void *data)
{
	(void)dev;
	return cdev_get((struct cdev *)data) ? 0 : -1;
}

extern "C" int cdev_add(struct cdev *p, dev_t dev, unsigned count)
{
	int error;

	p->dev = dev;
	p->count = count;
	// Device number 0 stands for a whiteout, never for a device.
	if (WARN_ON(dev == 0))
		return -EBUSY;
	error = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (error)
		return error;
	kobject_get(p->kobj.parent);
	return 0;
}

extern "C" void cdev_set_parent(struct cdev *p, struct kobject *kobj)
{
	WARN_ON(!kobj->state_initialized);
	p->kobj.parent = kobj;
}

extern "C" int cdev_device_add(struct cdev *cdev, struct device *dev)
{
	int rc = 0;

	if (dev->devt) {
		cdev_set_parent(cdev, &dev->kobj);
		rc = cdev_add(cdev, dev->devt, 1);
		if (rc)
			return rc;
	}
	rc = device_add(dev);
	if (rc && dev->devt)
		cdev_del(cdev);
	return rc;
}

extern "C" void cdev_device_del(struct cdev *cdev, struct device *dev)
{
	device_del(dev);
	if (dev->devt)
		cdev_del(cdev);
}

static void cdev_unmap(dev_t dev, unsigned count)
{
	kobj_unmap(cdev_map, dev, count);
}

// Inodes that still hold the cdev keep it until they are evicted or
// the last reference goes.
extern "C" void cdev_del(struct cdev *p)
{
	cdev_unmap(p->dev, p->count);
	kobject_put(&p->kobj);
}

static void cdev_default_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kobject_put(parent);
}

static void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;

	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

static constinit const struct kobj_type ktype_cdev_default = {
	.release = cdev_default_release,
};

static constinit const struct kobj_type ktype_cdev_dynamic = {
	.release = cdev_dynamic_release,
};

extern "C" struct cdev *cdev_alloc(void)
{
	struct cdev *p = (struct cdev *)kzalloc(sizeof(struct cdev), GFP_KERNEL);

	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}

extern "C" void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof *cdev);
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}

// A device number without a cdev: ask for the module that would serve
// it, and let the lookup retry.
static struct kobject *base_probe(dev_t dev, int *part, void *data)
{
	(void)part;
	(void)data;
	if (request_module("char-major-%d-%d", MAJOR(dev), MINOR(dev)) > 0)
		request_module("char-major-%d", MAJOR(dev));
	return nullptr;
}

extern "C" void chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
	BUG_ON(!cdev_map);
}
