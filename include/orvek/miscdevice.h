// Single-node character devices sharing major 10. A driver fills a
// `miscdevice` and registers it; the registry assigns the minor (its own
// fixed one, or a dynamic one counted down from 127), creates the node in
// the "misc" class and hands each open over to the driver's operations.
// The driver owns the structure and keeps it alive while registered.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

#define MISC_MAJOR 10
#define MISC_DYNAMIC_MINOR 255

struct device;
struct file_operations;
struct attribute_group;

struct miscdevice {
	int minor; // wanted minor, or MISC_DYNAMIC_MINOR; the assigned one after registration
	const char *name;
	const struct file_operations *fops;
	struct list_head list; // in misc_list under misc_mtx; empty when not registered
	struct device *parent;
	struct device *this_device; // set by the registry; its driver data is this structure
	const struct attribute_group **groups;
	const char *nodename;
	umode_t mode;
};

__BEGIN_DECLS
[[nodiscard]] int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);
__END_DECLS
