// The /sys/kernel directory, made by the kernel-object service once it is
// built.
#include <orvek/kobject.h>

struct kobject *kernel_kobj;
