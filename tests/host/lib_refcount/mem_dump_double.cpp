// Test-only doubles of the services the reference-count code calls that
// the shared host stand-in does not provide.
#include <orvek/printk.h>

#include "refcount_test.h"

extern "C" void mem_dump_obj(void *object)
{
	printk(KERN_ERR "mem_dump_obj %p\n", object);
}

#include <orvek/cpumask.h>

unsigned int num_online_cpus_for_test()
{
	return num_online_cpus();
}
