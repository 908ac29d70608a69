// Kernel objects: reference-counted nodes of the sysfs tree, its directories.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

struct kobject;
struct kernfs_node;
struct sysfs_ops;
struct attribute_group;

__BEGIN_DECLS
// /sys/kernel.
extern struct kobject *kernel_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_put(struct kobject *kobj);
const char *kobject_name(const struct kobject *kobj);
struct kobject *kobject_get(struct kobject *kobj);
// The owner and group a kobject's sysfs entries are created with.
void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
__END_DECLS
#include <orvek/kref.h>

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	const struct attribute_group **default_groups;
	void (*get_ownership)(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

struct kobject {
	const char *name;
	struct kobject *parent;
	const struct kobj_type *ktype;
	struct kref kref;
	// The sysfs directory; cleared under sysfs_symlink_target_lock
	// before the directory is removed.
	struct kernfs_node *sd;
};
