// Entry points of sysfs attribute groups, empty until sysfs is built.
#include <orvek/errno.h>
#include <orvek/sysfs.h>

// Empty until the sysfs service is built.
extern "C" int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	(void)kobj;
	(void)grp;
	return -ENOSYS;
}

// Empty until the sysfs service is built.
extern "C" void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	(void)kobj;
	(void)grp;
}
