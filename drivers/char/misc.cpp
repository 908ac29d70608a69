// The misc device registry: small drivers share major 10 instead of each
// taking a major. Registration, removal, open and the /proc/misc listing
// are serialised by misc_mtx; the mutex is held around a driver's own
// open, so that open must not register or deregister misc devices.
#include <orvek/cdev.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/kdev_t.h>
#include <orvek/list.h>
#include <orvek/miscdevice.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/proc_fs.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/textsearch.h>

#include "misc_minors.h"

static LIST_HEAD(misc_list);	 // misc_mtx; newest first
static DEFINE_MUTEX(misc_mtx);
static unsigned long misc_minors[DYNAMIC_MINORS / (8 * sizeof(long))]; // misc_mtx, atomic bit updates

static struct class_ *misc_class;

static void *misc_seq_start(struct seq_file *seq, loff_t *pos)
{
	(void)seq;
	mutex_lock(&misc_mtx);
	return seq_list_start(&misc_list, *pos);
}

static void *misc_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	(void)seq;
	return seq_list_next(v, &misc_list, pos);
}

static void misc_seq_stop(struct seq_file *seq, void *v)
{
	(void)seq, (void)v;
	mutex_unlock(&misc_mtx);
}

static int misc_seq_show(struct seq_file *seq, void *v)
{
	const struct miscdevice *p = list_entry((struct list_head *)v, struct miscdevice, list);

	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

static const struct seq_operations misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

static struct miscdevice *misc_find(int minor)
{
	struct miscdevice *c;

	list_for_each_entry(c, &misc_list, list) {
		if (c->minor == minor)
			return c;
	}
	return nullptr;
}

static struct miscdevice *misc_find_get_fops(int minor, const struct file_operations **fops)
{
	struct miscdevice *c = misc_find(minor);

	// A driver whose module is going away counts as absent.
	if (c && c->fops && !try_module_get(c->fops->owner))
		return nullptr;
	if (c)
		*fops = c->fops;
	return c;
}

static int misc_open(struct inode *inode, struct file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	const struct file_operations *new_fops = nullptr;
	struct miscdevice *c;
	int err = -ENODEV;

	mutex_lock(&misc_mtx);
	c = misc_find_get_fops(minor, &new_fops);
	if (!c && minor < MISC_DYNAMIC_MINOR) {
		mutex_unlock(&misc_mtx);
		request_module("char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mtx);
		c = misc_find_get_fops(minor, &new_fops);
	}
	if (!c || !new_fops)
		goto fail;

	// Drivers find their device in the private data, even in their open.
	file->private_data = c;
	file->f_op = new_fops;
	err = 0;
	if (file->f_op->open)
		err = file->f_op->open(inode, file);
fail:
	mutex_unlock(&misc_mtx);
	return err;
}

static const struct file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_open,
};

extern "C" int misc_register(struct miscdevice *misc)
{
	bool is_dynamic = misc->minor == MISC_DYNAMIC_MINOR;
	struct device *dev;
	dev_t devt;

	INIT_LIST_HEAD(&misc->list);
	mutex_lock(&misc_mtx);

	if (is_dynamic) {
		int minor = misc_minor_take(misc_minors);

		if (minor < 0) {
			mutex_unlock(&misc_mtx);
			return -EBUSY;
		}
		misc->minor = minor;
	} else if (misc_find(misc->minor)) {
		mutex_unlock(&misc_mtx);
		return -EBUSY;
	}

	devt = MKDEV(MISC_MAJOR, misc->minor);
	dev = device_create_with_groups(misc_class, misc->parent, devt, misc, misc->groups, "%s", misc->name);
	if (IS_ERR(dev)) {
		if (is_dynamic) {
			misc_minor_free(misc_minors, misc->minor);
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		mutex_unlock(&misc_mtx);
		return (int)PTR_ERR(dev);
	}
	misc->this_device = dev;

	// At the head, so a later device with an equal minor is found first.
	list_add(&misc->list, &misc_list);
	mutex_unlock(&misc_mtx);
	return 0;
}

extern "C" void misc_deregister(struct miscdevice *misc)
{
	if (WARN_ON(list_empty(&misc->list)))
		return;

	mutex_lock(&misc_mtx);
	list_del(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
	misc_minor_free(misc_minors, misc->minor);
	mutex_unlock(&misc_mtx);
}

static char *misc_devnode(const struct device *dev, umode_t *mode)
{
	const struct miscdevice *c = (const struct miscdevice *)dev_get_drvdata(dev);

	if (mode && c->mode)
		*mode = c->mode;
	if (c->nodename)
		return kstrdup(c->nodename, GFP_KERNEL);
	return nullptr;
}

static int __init misc_init(void)
{
	struct proc_dir_entry *misc_proc_file;
	int err;

	misc_proc_file = proc_create_seq("misc", 0, nullptr, &misc_seq_ops);
	misc_class = class_create("misc");
	err = (int)PTR_ERR(misc_class);
	if (IS_ERR(misc_class))
		goto fail_remove;

	err = -EIO;
	if (__register_chrdev(MISC_MAJOR, 0, 256, "misc", &misc_fops) < 0)
		goto fail_printk;
	misc_class->devnode = misc_devnode;
	return 0;

fail_printk:
	pr_err("unable to get major %d for misc devices\n", MISC_MAJOR);
	class_destroy(misc_class);
fail_remove:
	if (misc_proc_file)
		remove_proc_entry("misc", nullptr);
	return err;
}
subsys_initcall(misc_init);
