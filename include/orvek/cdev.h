// Character devices: the registry of reserved device-number ranges by
// major, and the map from device numbers to the cdev that serves them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kdev_t.h>
#include <orvek/kobject.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct file_operations;
struct inode;
struct file;
struct module;
struct device;
struct seq_file;

#define CHRDEV_MAJOR_MAX 512
#define CHRDEV_MAJOR_HASH_SIZE 255
#define CHRDEV_MAJOR_DYN_END 234
#define CHRDEV_MAJOR_DYN_EXT_START 511
#define CHRDEV_MAJOR_DYN_EXT_END 384

struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list; // inodes bound to this cdev; guarded by cdev_lock
	dev_t dev;
	unsigned int count;
};

__BEGIN_DECLS
extern const struct file_operations def_chr_fops;

int register_chrdev_region(dev_t from, unsigned count, const char *name);
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);

void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
[[nodiscard]] int cdev_add(struct cdev *p, dev_t dev, unsigned count);
void cdev_set_parent(struct cdev *p, struct kobject *kobj);
int cdev_device_add(struct cdev *cdev, struct device *dev);
void cdev_device_del(struct cdev *cdev, struct device *dev);
void cdev_del(struct cdev *p);
void cdev_put(struct cdev *p);
int chrdev_open(struct inode *inode, struct file *filp);
void cd_forget(struct inode *inode);
void chrdev_show(struct seq_file *f, int major);
void chrdev_init(void);
__END_DECLS

static inline int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}

static inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
