// The key of the "%p" pointer hash. Until the random-number generator is
// seeded, plain "%p" prints "(____ptrval____)": a hash under a guessable
// key would leak the layout it is meant to hide. The key is filled once
// and never changes, so hashed values stay comparable across the log.
#include <orvek/init.h>
#include <orvek/random.h>
#include <orvek/siphash.h>
#include <orvek/vsprintf.h>
#include <orvek/workqueue.h>

static void fill_ptr_key_workfn(struct work_struct *work);
static struct delayed_work fill_ptr_key_work = __DELAYED_WORK_INITIALIZER(fill_ptr_key_work, fill_ptr_key_workfn, 0);

static void fill_ptr_key_workfn(struct work_struct *work)
{
	(void)work;
	if (!rng_is_initialized()) {
		queue_delayed_work(system_unbound_wq, &fill_ptr_key_work, 2000);
		return;
	}
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	// Readers check the flag with acquire before using the key.
	__atomic_store_n(&filled_random_ptr_key, 1, __ATOMIC_RELEASE);
}

static int __init vsprintf_init_hashval(void)
{
	fill_ptr_key_workfn(nullptr);
	return 0;
}
subsys_initcall(vsprintf_init_hashval);
