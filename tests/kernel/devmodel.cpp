// Device model suite: a test bus and driver for probing, deferral, device
// links and managed resources; class devices with their glue directories,
// devtmpfs nodes and renaming; platform ids and resource conflicts; the
// character-device registry and opening a node through it.
#include <arch/pgtable.h>
#include <orvek/attribute_container.h>
#include <orvek/cdev.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/kernfs.h>
#include <orvek/ktest.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/seq_file.h>
#include <orvek/platform_device.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/stat.h>

#include "../../drivers/base/base.h"

namespace {

// ---- a test bus: a device binds the driver named by its platform_data ----

int dmt_match(struct device *dev, struct device_driver *drv)
{
	return dev->platform_data && !strcmp((const char *)dev->platform_data, drv->name);
}

const struct bus_type dmt_bus = {
	.name = "dmtest",
	.match = dmt_match,
};

// What the drivers did, in order: 'P' probe, 'R' remove, 'A' managed
// action released; each followed by the device's first name letter.
char events[64];
int nevents;
int probe_result;
bool defer_until_ready;
bool ready;

void log_event(char what, struct device *dev)
{
	if (nevents + 2 < (int)sizeof(events)) {
		events[nevents++] = what;
		events[nevents++] = dev_name(dev)[0];
		events[nevents] = '\0';
	}
}

void reset_events(void)
{
	nevents = 0;
	events[0] = '\0';
	probe_result = 0;
	defer_until_ready = false;
	ready = false;
}

void action_release(void *data)
{
	log_event('A', (struct device *)data);
}

int dmt_probe(struct device *dev)
{
	if (defer_until_ready && !ready)
		return -EPROBE_DEFER;
	log_event('P', dev);
	if (devm_add_action(dev, action_release, dev))
		return -ENOMEM;
	return probe_result;
}

int dmt_remove(struct device *dev)
{
	log_event('R', dev);
	return 0;
}

struct device_driver dmt_drv_a = {.name = "dmt-a", .bus = &dmt_bus, .probe = dmt_probe, .remove = dmt_remove};
struct device_driver dmt_drv_b = {.name = "dmt-b", .bus = &dmt_bus, .probe = dmt_probe, .remove = dmt_remove};

void dmt_release(struct device *dev)
{
	kfree(dev);
}

struct device *dmt_new(const char *name, const char *drv)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!dev)
		return nullptr;
	device_initialize(dev);
	dev->bus = &dmt_bus;
	dev->platform_data = (void *)drv;
	dev->release = dmt_release;
	if (dev_set_name(dev, "%s", name) || device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

bool bus_up;

void dmt_bus_up(struct ktest *t)
{
	if (!bus_up) {
		KT_EXPECT_EQ(bus_register(&dmt_bus), 0);
		bus_up = true;
	}
	reset_events();
}

} // namespace

// Probe binds and leaves the managed resources in place; unbinding calls
// remove and then releases them; a failed probe releases them at once.
KTEST(devmodel, probe_unbind_and_failed_probe)
{
	dmt_bus_up(t);
	KT_EXPECT_EQ(driver_register(&dmt_drv_a), 0);
	struct device *a = dmt_new("alpha", "dmt-a");
	KT_EXPECT(a != nullptr);
	if (!a)
		return;
	KT_EXPECT(device_is_bound(a));
	KT_EXPECT(a->driver == &dmt_drv_a);
	KT_EXPECT_STREQ(events, "Pa");
	device_release_driver(a);
	KT_EXPECT(!a->driver);
	KT_EXPECT_STREQ(events, "PaRaAa");

	reset_events();
	probe_result = -EIO;
	KT_EXPECT_EQ(device_attach(a), 0);
	KT_EXPECT(!a->driver);
	KT_EXPECT_STREQ(events, "PaAa");
	KT_EXPECT(list_empty(&a->devres_head));

	device_unregister(a);
	driver_unregister(&dmt_drv_a);
}

// A deferred device waits on the pending list and binds once a trigger
// runs after its cause is gone.
KTEST(devmodel, deferral_retried_on_trigger)
{
	dmt_bus_up(t);
	defer_until_ready = true;
	KT_EXPECT_EQ(driver_register(&dmt_drv_a), 0);
	struct device *d = dmt_new("delta", "dmt-a");
	KT_EXPECT(d != nullptr);
	if (!d)
		return;
	KT_EXPECT(!d->driver);
	KT_EXPECT(d->can_match);
	KT_EXPECT(!list_empty(&d->p->deferred_probe));
	ready = true;
	driver_deferred_probe_trigger();
	wait_for_device_probe();
	KT_EXPECT(d->driver == &dmt_drv_a);
	KT_EXPECT(list_empty(&d->p->deferred_probe));
	device_unregister(d);
	driver_unregister(&dmt_drv_a);
}

// A consumer does not probe before its supplier is bound; unbinding the
// supplier unbinds the consumer first.
KTEST(devmodel, links_order_probe_and_unbind)
{
	dmt_bus_up(t);
	KT_EXPECT_EQ(driver_register(&dmt_drv_b), 0);
	struct device *sup = dmt_new("supplier", "dmt-a");
	struct device *con = dmt_new("consumer", nullptr);
	KT_EXPECT(sup && con);
	if (!sup || !con)
		return;
	struct device_link *link = device_link_add(con, sup, DL_FLAG_AUTOREMOVE_SUPPLIER);
	KT_EXPECT(link != nullptr);
	if (!link)
		return;
	KT_EXPECT_EQ(link->status, DL_STATE_DORMANT);
	// A link the other way round would make a cycle.
	KT_EXPECT(device_link_add(sup, con, 0) == nullptr);

	con->platform_data = (void *)"dmt-b";
	KT_EXPECT_EQ(device_attach(con), -EPROBE_DEFER);
	KT_EXPECT(!con->driver);

	// The supplier binding retries the deferred consumer.
	KT_EXPECT_EQ(driver_register(&dmt_drv_a), 0);
	wait_for_device_probe();
	KT_EXPECT(sup->driver == &dmt_drv_a);
	KT_EXPECT(con->driver == &dmt_drv_b);
	KT_EXPECT_EQ(link->status, DL_STATE_ACTIVE);
	KT_EXPECT_STREQ(events, "PsPc");

	reset_events();
	device_release_driver(sup);
	KT_EXPECT(!con->driver);
	KT_EXPECT(!sup->driver);
	KT_EXPECT_STREQ(events, "RcAcRsAs");

	device_unregister(con);
	device_unregister(sup);
	driver_unregister(&dmt_drv_a);
	driver_unregister(&dmt_drv_b);
}

KTEST(devmodel, link_flag_refusals)
{
	dmt_bus_up(t);
	struct device *a = dmt_new("la", nullptr);
	struct device *b = dmt_new("lb", nullptr);
	KT_EXPECT(a && b);
	if (!a || !b)
		return;
	KT_EXPECT(device_link_add(a, b, DL_FLAG_STATELESS | DL_FLAG_AUTOREMOVE_CONSUMER) == nullptr);
	KT_EXPECT(device_link_add(a, b, DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER) == nullptr);
	KT_EXPECT(device_link_add(a, b, DL_FLAG_MANAGED) == nullptr);
	KT_EXPECT(device_link_add(a, a, 0) == nullptr);
	struct device_link *l1 = device_link_add(a, b, DL_FLAG_AUTOREMOVE_CONSUMER);
	struct device_link *l2 = device_link_add(a, b, 0);
	KT_EXPECT(l1 != nullptr && l1 == l2);
	if (l1)
		KT_EXPECT(!(l1->flags & (DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER)));
	device_unregister(a);
	device_unregister(b);
}

// ---- classes, glue directories, devtmpfs nodes, renaming ----

namespace {

char *dmt_devnode(const struct device *dev, umode_t *mode)
{
	(void)dev;
	if (mode)
		*mode = 0666;
	return nullptr;
}

const struct class_ dmt_class = {
	.name = "dmtclass",
	.devnode = dmt_devnode,
};

const struct class_ dmt_plain_class = {
	.name = "dmtplain",
};

struct inode *node_inode(const char *name, struct path *path)
{
	if (kern_path(name, PWF_FOLLOW, path))
		return nullptr;
	return d_inode(path->dentry);
}

bool has_entry(struct kernfs_node *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(dir, name);

	kernfs_put(kn);
	return kn != nullptr;
}

bool devdir_mounted;

// devtmpfs's one instance, seen through a mount of its public type.
bool mount_devdir(struct ktest *t)
{
	if (!devdir_mounted) {
		init_mkdir("/dmtdev", 0755);
		int err = init_mount("devtmpfs", "/dmtdev", "devtmpfs", 0, nullptr);
		KT_EXPECT_EQ(err, 0);
		devdir_mounted = err == 0;
	}
	return devdir_mounted;
}

} // namespace

KTEST(devmodel, devtmpfs_nodes_follow_class_devices)
{
	dev_t base;
	struct path path;
	struct inode *inode;

	if (!mount_devdir(t))
		return;
	KT_EXPECT_EQ(class_register(&dmt_class), 0);
	KT_EXPECT_EQ(class_register(&dmt_plain_class), 0);
	KT_EXPECT_EQ(alloc_chrdev_region(&base, 0, 4, "dmtest"), 0);

	struct device *c0 = device_create(&dmt_class, nullptr, base, nullptr, "dmtc0");
	struct device *p0 = device_create(&dmt_plain_class, nullptr, base + 1, nullptr, "sub!dmtp0");
	KT_EXPECT(!IS_ERR(c0) && !IS_ERR(p0));
	if (IS_ERR(c0) || IS_ERR(p0))
		return;
	inode = node_inode("/dmtdev/dmtc0", &path);
	KT_EXPECT(inode != nullptr);
	if (inode) {
		KT_EXPECT_EQ(inode->i_mode, S_IFCHR | 0666);
		KT_EXPECT_EQ(inode->i_rdev, base);
		path_put(&path);
	}
	// '!' stands for '/': the node lies in a directory made for it.
	inode = node_inode("/dmtdev/sub/dmtp0", &path);
	KT_EXPECT(inode != nullptr);
	if (inode) {
		KT_EXPECT_EQ(inode->i_mode, S_IFCHR | 0600);
		path_put(&path);
	}

	device_destroy(&dmt_class, base);
	device_destroy(&dmt_plain_class, base + 1);
	KT_EXPECT(node_inode("/dmtdev/dmtc0", &path) == nullptr);
	KT_EXPECT(node_inode("/dmtdev/sub", &path) == nullptr);
	unregister_chrdev_region(base, 4);
	class_unregister(&dmt_plain_class);
	class_unregister(&dmt_class);
}

// A class device under a parent without a class lives in a directory
// named after the class; the last one leaving takes the directory away.
KTEST(devmodel, glue_directory_comes_and_goes)
{
	dmt_bus_up(t);
	KT_EXPECT_EQ(class_register(&dmt_plain_class), 0);
	struct device *parent = dmt_new("gparent", nullptr);
	KT_EXPECT(parent != nullptr);
	if (!parent)
		return;
	struct device *c1 = device_create(&dmt_plain_class, parent, 0, nullptr, "g1");
	struct device *c2 = device_create(&dmt_plain_class, parent, 0, nullptr, "g2");
	KT_EXPECT(!IS_ERR(c1) && !IS_ERR(c2));
	if (IS_ERR(c1) || IS_ERR(c2))
		return;
	struct kobject *glue = c1->kobj.parent;
	KT_EXPECT(glue == c2->kobj.parent);
	KT_EXPECT_STREQ(kobject_name(glue), "dmtplain");
	KT_EXPECT(glue->parent == &parent->kobj);
	KT_EXPECT(has_entry(parent->kobj.sd, "dmtplain"));
	device_unregister(c1);
	KT_EXPECT(has_entry(parent->kobj.sd, "dmtplain"));
	device_unregister(c2);
	KT_EXPECT(!has_entry(parent->kobj.sd, "dmtplain"));
	device_unregister(parent);
	class_unregister(&dmt_plain_class);
}

// A rename whose directory rename fails leaves the class link with its
// old name.
KTEST(devmodel, failed_rename_restores_class_link)
{
	KT_EXPECT_EQ(class_register(&dmt_plain_class), 0);
	struct device *dev = device_create(&dmt_plain_class, nullptr, 0, nullptr, "before");
	KT_EXPECT(!IS_ERR(dev));
	if (IS_ERR(dev))
		return;
	struct subsys_private *sp = class_to_subsys(&dmt_plain_class);
	// A directory of the new name beside the device makes the rename of
	// its own directory fail after the link was renamed.
	struct kobject *clash = kobject_create_and_add("after", dev->kobj.parent);
	KT_EXPECT(clash != nullptr);
	KT_EXPECT(device_rename(dev, "after") != 0);
	KT_EXPECT_STREQ(dev_name(dev), "before");
	KT_EXPECT(has_entry(sp->subsys.kobj.sd, "before"));
	KT_EXPECT(!has_entry(sp->subsys.kobj.sd, "after"));
	kobject_put(clash);
	KT_EXPECT_EQ(device_rename(dev, "after"), 0);
	KT_EXPECT(has_entry(sp->subsys.kobj.sd, "after"));
	subsys_put(sp);
	device_unregister(dev);
	class_unregister(&dmt_plain_class);
}

// ---- platform devices ----

KTEST(devmodel, platform_automatic_ids_and_resource_conflicts)
{
	struct platform_device *p[3];

	for (int i = 0; i < 2; i++) {
		p[i] = platform_device_alloc("dmtplat", PLATFORM_DEVID_AUTO);
		KT_EXPECT(p[i] && platform_device_add(p[i]) == 0);
	}
	KT_EXPECT_STREQ(dev_name(&p[0]->dev), "dmtplat.0.auto");
	KT_EXPECT_STREQ(dev_name(&p[1]->dev), "dmtplat.1.auto");
	platform_device_unregister(p[0]);
	p[2] = platform_device_alloc("dmtplat", PLATFORM_DEVID_AUTO);
	KT_EXPECT(p[2] && platform_device_add(p[2]) == 0);
	KT_EXPECT_STREQ(dev_name(&p[2]->dev), "dmtplat.0.auto");
	platform_device_unregister(p[1]);
	platform_device_unregister(p[2]);

	// The second device's second range overlaps the first device: its
	// add fails and gives back the range it had claimed.
	struct resource r1 = {.start = 0x400000000, .end = 0x400000fff, .flags = IORESOURCE_MEM};
	struct resource r2[2] = {
		{.start = 0x400001000, .end = 0x400001fff, .flags = IORESOURCE_MEM},
		{.start = 0x400000f00, .end = 0x4000010ff, .flags = IORESOURCE_MEM},
	};
	struct platform_device *a = platform_device_alloc("dmtres", 1);
	struct platform_device *b = platform_device_alloc("dmtres", 2);
	KT_EXPECT(a && b);
	if (!a || !b)
		return;
	KT_EXPECT_EQ(platform_device_add_resources(a, &r1, 1), 0);
	KT_EXPECT_EQ(platform_device_add_resources(b, r2, 2), 0);
	KT_EXPECT_EQ(platform_device_add(a), 0);
	KT_EXPECT(platform_device_add(b) != 0);
	KT_EXPECT(b->resource[0].parent == nullptr);
	KT_EXPECT(platform_get_resource(a, IORESOURCE_MEM, 0) == &a->resource[0]);
	KT_EXPECT(platform_get_resource(a, IORESOURCE_MEM, 1) == nullptr);
	KT_EXPECT_EQ(platform_get_irq_optional(a, 0), -ENXIO);
	platform_device_put(b);
	platform_device_unregister(a);
}

// ---- the character-device registry ----

namespace {

int dmt_opens;

int dmt_cdev_open(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	dmt_opens++;
	return 0;
}

const struct file_operations dmt_fops = {
	.open = dmt_cdev_open,
};

} // namespace

KTEST(devmodel, chrdev_regions)
{
	const unsigned int major = 300;

	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 0), 10, "dmt-r"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 10), 10, "dmt-r"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 5), 10, "dmt-r"), -EBUSY);
	unregister_chrdev_region(MKDEV(major, 0), 10);
	unregister_chrdev_region(MKDEV(major, 10), 10);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 5), 10, "dmt-r"), 0);
	unregister_chrdev_region(MKDEV(major, 5), 10);

	// A range across two majors is reserved in two pieces; when the
	// second is busy the first is given back.
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major + 1, 0), 1, "dmt-busy"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 0xffffe), 4, "dmt-span"), -EBUSY);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 0xffffe), 2, "dmt-span"), 0);
	unregister_chrdev_region(MKDEV(major, 0xffffe), 2);
	unregister_chrdev_region(MKDEV(major + 1, 0), 1);

	KT_EXPECT_EQ(register_chrdev_region(MKDEV(512, 0), 1, "dmt-big"), -EINVAL);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(major, 0xfffff), 2, "dmt-wide"), 0);
	unregister_chrdev_region(MKDEV(major, 0xfffff), 2);

	int dyn = __register_chrdev(0, 0, 256, "dmt-dyn", &dmt_fops);
	KT_EXPECT(dyn > 0);
	KT_EXPECT_EQ(__register_chrdev(major, 0, 1, "dmt-fixed", &dmt_fops), 0);
	__unregister_chrdev(major, 0, 1, "dmt-fixed");
	if (dyn > 0)
		__unregister_chrdev(dyn, 0, 256, "dmt-dyn");
}

// Opening a node reaches the cdev's open through the map; once the cdev
// is gone a new open finds nothing.
KTEST(devmodel, chrdev_open_through_node)
{
	dev_t base;
	struct cdev *cdev;

	if (!mount_devdir(t))
		return;
	KT_EXPECT_EQ(class_register(&dmt_class), 0);
	KT_EXPECT_EQ(alloc_chrdev_region(&base, 0, 2, "dmt-open"), 0);
	cdev = cdev_alloc();
	KT_EXPECT(cdev != nullptr);
	if (!cdev)
		return;
	cdev->ops = &dmt_fops;
	KT_EXPECT_EQ(cdev_add(cdev, base, 1), 0);
	struct device *dev = device_create(&dmt_class, nullptr, base, nullptr, "dmtopen");
	KT_EXPECT(!IS_ERR(dev));

	dmt_opens = 0;
	struct file *f = filp_open("/dmtdev/dmtopen", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	KT_EXPECT_EQ(dmt_opens, 1);
	if (!IS_ERR(f))
		filp_close(f, nullptr);

	// The node stays bound to the deleted cdev while a reference to it
	// lives; a number that was never added finds nothing.
	cdev_del(cdev);
	f = filp_open("/dmtdev/dmtopen", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		filp_close(f, nullptr);
	struct device *none = device_create(&dmt_class, nullptr, base + 1, nullptr, "dmtnone");
	KT_EXPECT(!IS_ERR(none));
	f = filp_open("/dmtdev/dmtnone", O_RDONLY, 0);
	KT_EXPECT_EQ(PTR_ERR(f), -ENXIO);
	if (!IS_ERR(none))
		device_destroy(&dmt_class, base + 1);
	if (!IS_ERR(dev))
		device_destroy(&dmt_class, base);
	unregister_chrdev_region(base, 2);
	class_unregister(&dmt_class);
}

// ---- overrides and class interfaces ----

KTEST(devmodel, driver_override_values)
{
	struct device *dev = dmt_new("ovr", nullptr);
	const char *ovr = nullptr;
	static char big[PAGE_SIZE];

	KT_EXPECT(dev != nullptr);
	if (!dev)
		return;
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, "dmt-a\n", 6), 0);
	KT_EXPECT_STREQ(ovr, "dmt-a");
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, "\n", 1), 0);
	KT_EXPECT(ovr == nullptr);
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, "dmt-b", 5), 0);
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, "", 0), 0);
	KT_EXPECT(ovr == nullptr);
	memset(big, 'x', sizeof(big) - 1);
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, big, PAGE_SIZE - 1), -EINVAL);
	KT_EXPECT_EQ(driver_set_override(dev, &ovr, big, PAGE_SIZE - 2), 0);
	KT_EXPECT(ovr && strlen(ovr) == PAGE_SIZE - 2);
	KT_EXPECT_EQ(driver_set_override(dev, nullptr, "a", 1), -EINVAL);
	kfree(ovr);
	device_unregister(dev);
}

namespace {
int intf_adds, intf_removes;

int intf_add(struct device *dev, struct class_interface *intf)
{
	(void)dev;
	(void)intf;
	intf_adds++;
	return 0;
}

void intf_remove(struct device *dev, struct class_interface *intf)
{
	(void)dev;
	(void)intf;
	intf_removes++;
}
} // namespace

// An interface sees every member once when it registers, then each new
// member as it is added.
KTEST(devmodel, class_interface_sees_each_member)
{
	static struct class_interface intf = {.class_ = &dmt_plain_class, .add_dev = intf_add, .remove_dev = intf_remove};
	struct device *d[4];

	KT_EXPECT_EQ(class_register(&dmt_plain_class), 0);
	for (int i = 0; i < 3; i++)
		d[i] = device_create(&dmt_plain_class, nullptr, 0, nullptr, "member%d", i);
	intf_adds = intf_removes = 0;
	KT_EXPECT_EQ(class_interface_register(&intf), 0);
	KT_EXPECT_EQ(intf_adds, 3);
	d[3] = device_create(&dmt_plain_class, nullptr, 0, nullptr, "member3");
	KT_EXPECT_EQ(intf_adds, 4);
	device_unregister(d[3]);
	KT_EXPECT_EQ(intf_removes, 1);
	class_interface_unregister(&intf);
	KT_EXPECT_EQ(intf_removes, 4);
	for (int i = 0; i < 3; i++)
		device_unregister(d[i]);
	class_unregister(&dmt_plain_class);
}

// ---- what user space sees in sysfs ----

namespace {

bool sysfs_mounted;

bool mount_sysdir(struct ktest *t)
{
	if (!sysfs_mounted) {
		init_mkdir("/dmtsys", 0755);
		int err = init_mount("sysfs", "/dmtsys", "sysfs", 0, nullptr);
		KT_EXPECT_EQ(err, 0);
		sysfs_mounted = err == 0;
	}
	return sysfs_mounted;
}

bool path_exists(const char *name)
{
	struct path path;

	if (kern_path(name, PWF_FOLLOW, &path))
		return false;
	path_put(&path);
	return true;
}

// A device attribute file's text, through the sysfs operations of the
// device's kobject, as a read of the file gets it.
void show_attr(struct device *dev, const char *name, char *buf)
{
	struct kernfs_node *kn = kernfs_find_and_get(dev->kobj.sd, name);
	ssize_t n = -ENOENT;

	if (kn) {
		n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, (struct attribute *)kn->priv, buf);
		kernfs_put(kn);
	}
	buf[n > 0 ? n : 0] = '\0';
}

ssize_t store_attr(struct device *dev, const char *name, const char *text)
{
	struct kernfs_node *kn = kernfs_find_and_get(dev->kobj.sd, name);
	ssize_t n = -ENOENT;

	if (kn) {
		n = dev->kobj.ktype->sysfs_ops->store(&dev->kobj, (struct attribute *)kn->priv, text, strlen(text));
		kernfs_put(kn);
	}
	return n;
}

} // namespace

// A class device with a number: its "dev" and "uevent" files, the /sys/dev
// link, the class link, and a synthetic event written to "uevent".
KTEST(devmodel, sysfs_files_of_a_class_device)
{
	// Show buffers are whole pages.
	alignas(PAGE_SIZE) static char buf[PAGE_SIZE];
	char want[64], link[64];
	dev_t base;

	if (!mount_sysdir(t))
		return;
	KT_EXPECT_EQ(class_register(&dmt_class), 0);
	KT_EXPECT_EQ(alloc_chrdev_region(&base, 0, 1, "dmt-sys"), 0);
	struct device *dev = device_create(&dmt_class, nullptr, base, nullptr, "dmtsysdev");
	KT_EXPECT(!IS_ERR(dev));
	if (IS_ERR(dev))
		return;

	KT_EXPECT(path_exists("/dmtsys/class/dmtclass/dmtsysdev/dev"));
	KT_EXPECT(path_exists("/dmtsys/devices/virtual/dmtclass/dmtsysdev/uevent"));
	KT_EXPECT(path_exists("/dmtsys/class/dmtclass/dmtsysdev/subsystem"));
	snprintf(link, sizeof(link), "/dmtsys/dev/char/%u:%u/dev", MAJOR(base), MINOR(base));
	KT_EXPECT(path_exists(link));

	show_attr(dev, "dev", buf);
	snprintf(want, sizeof(want), "%u:%u\n", MAJOR(base), MINOR(base));
	KT_EXPECT_STREQ(buf, want);
	show_attr(dev, "uevent", buf);
	snprintf(want, sizeof(want), "MAJOR=%u\nMINOR=%u\nDEVNAME=dmtsysdev\nDEVMODE=0666\n", MAJOR(base),
		 MINOR(base));
	KT_EXPECT_STREQ(buf, want);

	u64 seq = uevent_seqnum;
	KT_EXPECT_EQ(store_attr(dev, "uevent", "change\n"), 7);
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	KT_EXPECT_EQ(store_attr(dev, "uevent", "ad"), -EINVAL);
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);

	device_destroy(&dmt_class, base);
	KT_EXPECT(!path_exists("/dmtsys/class/dmtclass/dmtsysdev"));
	KT_EXPECT(!path_exists(link));
	unregister_chrdev_region(base, 1);
	class_unregister(&dmt_class);
}

// A driver that prefers asynchronous probing binds from an async worker;
// waiting for probes to finish sees it bound.
KTEST(devmodel, asynchronous_probe)
{
	static struct device_driver async_drv = {
		.name = "dmt-async", .bus = &dmt_bus, .probe_type = PROBE_PREFER_ASYNCHRONOUS, .probe = dmt_probe,
		.remove = dmt_remove};

	dmt_bus_up(t);
	KT_EXPECT_EQ(driver_register(&async_drv), 0);
	struct device *dev = dmt_new("async", "dmt-async");
	KT_EXPECT(dev != nullptr);
	if (!dev)
		return;
	wait_for_device_probe();
	KT_EXPECT(dev->driver == &async_drv);
	KT_EXPECT_EQ(driver_probe_done(), 0);
	device_unregister(dev);
	driver_unregister(&async_drv);
}

namespace {
int by_last_letter(const struct device *a, const struct device *b)
{
	const char *na = dev_name(a), *nb = dev_name(b);

	return na[strlen(na) - 1] - nb[strlen(nb) - 1];
}

int collect_names(struct device *dev, void *data)
{
	char *out = (char *)data;
	size_t len = strlen(out);

	if (dev_name(dev)[0] == 's' && len < 15) {
		out[len] = dev_name(dev)[strlen(dev_name(dev)) - 1];
		out[len + 1] = '\0';
	}
	return 0;
}
} // namespace

// Equal keys end up in reverse of their earlier order.
KTEST(devmodel, bus_sort_breadthfirst_order)
{
	const char *names[] = {"sa2", "sb1", "sc2", "sd1"};
	struct device *devs[4];
	char order[16] = "";

	dmt_bus_up(t);
	for (int i = 0; i < 4; i++)
		devs[i] = dmt_new(names[i], nullptr);
	bus_sort_breadthfirst(&dmt_bus, by_last_letter);
	bus_for_each_dev(&dmt_bus, nullptr, order, collect_names);
	KT_EXPECT_STREQ(order, "1122");
	struct subsys_private *sp = bus_to_subsys(&dmt_bus);
	KT_EXPECT(devs[3] && devs[3]->p->knode_bus.n_node.prev == &sp->klist_devices.k_list);
	subsys_put(sp);
	for (int i = 0; i < 4; i++)
		if (devs[i])
			device_unregister(devs[i]);
}

// ---- attribute containers ----

namespace {

int cont_match(struct attribute_container *cont, struct device *dev)
{
	(void)cont;
	return !strcmp(dev_name(dev), "contdev");
}

// Calls in order: a letter per container, upper case for undo.
char trig[16];
int ntrig;

int trig_fn(struct attribute_container *cont, struct device *dev, struct device *cdev)
{
	(void)dev;
	(void)cdev;
	char c = (char)(cont->flags >> 8);
	trig[ntrig++] = c;
	trig[ntrig] = '\0';
	return c == 'b' ? -EIO : 0;
}

int undo_fn(struct attribute_container *cont, struct device *dev, struct device *cdev)
{
	(void)dev;
	(void)cdev;
	trig[ntrig++] = (char)(cont->flags >> 8) - 'a' + 'A';
	trig[ntrig] = '\0';
	return 0;
}

} // namespace

// The second of three matching containers fails: only the first is
// undone. A container that still has class devices stays registered.
KTEST(devmodel, attribute_container_triggers)
{
	static struct attribute_container conts[3];

	KT_EXPECT_EQ(class_register(&dmt_plain_class), 0);
	for (int i = 0; i < 3; i++) {
		conts[i] = {};
		conts[i].class_ = &dmt_plain_class;
		conts[i].match = cont_match;
		conts[i].flags = ((unsigned long)('a' + i) << 8) | ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
		KT_EXPECT_EQ(attribute_container_register(&conts[i]), 0);
	}
	struct device *dev = dmt_new("contdev", nullptr);
	KT_EXPECT(dev != nullptr);
	if (!dev)
		return;
	ntrig = 0;
	KT_EXPECT_EQ(attribute_container_device_trigger_safe(dev, trig_fn, undo_fn), -EIO);
	KT_EXPECT_STREQ(trig, "abA");

	// With class devices: the first container gets one for the device.
	conts[0].flags &= ~ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	attribute_container_add_device(dev, nullptr);
	struct device *cdev = attribute_container_find_class_device(&conts[0], dev);
	KT_EXPECT(cdev != nullptr);
	KT_EXPECT_EQ(attribute_container_unregister(&conts[0]), -EBUSY);
	attribute_container_remove_device(dev, nullptr);
	KT_EXPECT(attribute_container_find_class_device(&conts[0], dev) == nullptr);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(attribute_container_unregister(&conts[i]), 0);
	device_unregister(dev);
	class_unregister(&dmt_plain_class);
}

// ---- /proc/iomem ----

namespace {

// The first line of a listing as its opener sees it.
void first_line(struct file *f, char *page)
{
	struct seq_file *pm = (struct seq_file *)f->private_data;
	struct seq_file m = {};
	loff_t pos = 0;

	m.buf = page;
	m.size = PAGE_SIZE;
	m.file = f;
	void *v = pm->op->start(&m, &pos);
	if (v)
		pm->op->show(&m, v);
	pm->op->stop(&m, v);
	page[m.count] = '\0';
}

} // namespace

// Addresses for an opener with CAP_SYS_ADMIN, zeros for any other.
KTEST(devmodel, proc_iomem_hides_addresses)
{
	static char page[PAGE_SIZE + 1];

	init_mkdir("/dmtproc", 0755);
	KT_EXPECT_EQ(init_mount("proc", "/dmtproc", "proc", 0, nullptr), 0);
	struct file *f = filp_open("/dmtproc/iomem", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	first_line(f, page);
	KT_EXPECT(strlen(page) > 20);
	KT_EXPECT(strncmp(page, "00000000-00000000 : ", 20) != 0);
	KT_EXPECT(strstr(page, " : ") == page + 17);
	filp_close(f, nullptr);

	struct cred *c = prepare_creds();
	KT_EXPECT(c != nullptr);
	if (!c)
		return;
	memset(&c->cap_effective, 0, sizeof(c->cap_effective));
	const struct cred *old = override_creds(c);
	f = filp_open("/dmtproc/iomem", O_RDONLY, 0);
	revert_creds(old);
	put_cred(c);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	first_line(f, page);
	KT_EXPECT_EQ(strncmp(page, "00000000-00000000 : ", 20), 0);
	filp_close(f, nullptr);

	f = filp_open("/dmtproc/ioports", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		first_line(f, page);
		KT_EXPECT(strstr(page, " : ") == page + 9);
		filp_close(f, nullptr);
	}
}

// devtmpfs.mount=1 (given by the boot test that runs this suite): the
// instance is mounted on "dev" of the current directory, as on a root just
// mounted, and holds the nodes already made.
KTEST(devtmpfs_mount, mounts_on_dev_of_the_new_root)
{
	struct kstat st;

	KT_EXPECT_EQ(init_mkdir("/ktest_newroot", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_newroot/dev", 0755), 0);
	KT_EXPECT_EQ(init_chdir("/ktest_newroot"), 0);
	KT_EXPECT_EQ(devtmpfs_mount(), 0);
	KT_EXPECT_EQ(init_chdir("/"), 0);
	KT_EXPECT_EQ(init_stat("/ktest_newroot/dev/null", &st, 0), 0);
	KT_EXPECT(S_ISCHR(st.mode) && st.rdev == MKDEV(1, 3));
	KT_EXPECT_EQ(init_umount("/ktest_newroot/dev", UMF_DETACH), 0);
}
