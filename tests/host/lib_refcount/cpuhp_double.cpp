// Test-only stand-ins for the services the reference-count code calls that
// the shared host stand-in does not provide.
#include <atomic>

#include <orvek/cpuhotplug.h>
#include <orvek/printk.h>

#include "refcount_test.h"

extern "C" void mem_dump_obj(void *object)
{
	printk(KERN_ERR "mem_dump_obj %p\n", object);
}

namespace {
std::atomic<int> cpuhp_registrations{0};
}

extern "C" int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	(void)state;
	(void)name;
	(void)teardown;
	(void)multi_instance;
	cpuhp_registrations++;
	if (invoke && startup)
		startup(0);
	return state == CPUHP_AP_ONLINE_DYN ? CPUHP_AP_ONLINE_DYN : 0;
}

int test_cpuhp_registrations()
{
	return cpuhp_registrations.load();
}

#include <orvek/cpumask.h>

unsigned int num_online_cpus_for_test()
{
	return num_online_cpus();
}
