// Test-only stand-ins: the resource lock as one host mutex (the tests are
// single-threaded, so reader and writer sides share it), and the slab
// allocator counted as running.
#include <mutex>

#include <orvek/rwlock.h>

namespace {
std::recursive_mutex lock;
}

extern "C" {
bool slab_is_available(void)
{
	return true;
}
void _raw_read_lock(rwlock_t *l)
{
	(void)l;
	lock.lock();
}
void _raw_read_unlock(rwlock_t *l)
{
	(void)l;
	lock.unlock();
}
void _raw_write_lock(rwlock_t *l)
{
	(void)l;
	lock.lock();
}
void _raw_write_unlock(rwlock_t *l)
{
	(void)l;
	lock.unlock();
}
}

// The architecture keeps no ranges out of allocation windows here.
extern "C" void arch_remove_reservations(struct resource *avail)
{
	(void)avail;
}
