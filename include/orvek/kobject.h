// Kernel objects: reference-counted nodes of the sysfs tree, its directories.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct kobject;

__BEGIN_DECLS
// /sys/kernel.
extern struct kobject *kernel_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_put(struct kobject *kobj);
const char *kobject_name(const struct kobject *kobj);
__END_DECLS
#include <orvek/kref.h>

struct kobj_type;

struct kobject {
	const char *name;
	struct kobject *parent;
	const struct kobj_type *ktype;
	struct kref kref;
};
