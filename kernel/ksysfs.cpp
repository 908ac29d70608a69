// The /sys/kernel directory. It exists before the later initcalls that add
// files and directories under it.
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kobject.h>
#include <orvek/printk.h>

struct kobject *kernel_kobj;

static int __init ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj) {
		printk(KERN_ERR "ksysfs: cannot create /sys/kernel\n");
		return -ENOMEM;
	}
	return 0;
}
core_initcall(ksysfs_init);
