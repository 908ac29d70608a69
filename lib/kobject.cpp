// Entry points of the kernel-object service, empty until it is built.
#include <orvek/kobject.h>

// Empty until the device model's kernel objects are built: no directory
// can be made yet.
extern "C" struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	(void)name;
	(void)parent;
	return nullptr;
}

// Empty until the device model's kernel objects are built.
extern "C" void kobject_put(struct kobject *kobj)
{
	(void)kobj;
}

extern "C" const char *kobject_name(const struct kobject *kobj)
{
	return kobj->name;
}
