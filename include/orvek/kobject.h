// Kernel objects: reference-counted nodes of the sysfs tree.
#pragma once

#include <orvek/kref.h>
#include <orvek/types.h>

struct kobj_type;

struct kobject {
	const char *name;
	struct kobject *parent;
	const struct kobj_type *ktype;
	struct kref kref;
};
