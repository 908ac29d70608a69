// Boot-only: freeing the head of the CPU freelist again is the naive
// double free that stops the system.
#include <orvek/ktest.h>
#include <orvek/slab.h>

KTEST(slab_double_free, naive_double_free_stops)
{
	struct kmem_cache *s = kmem_cache_create("kt-naive", 64, 0, SLAB_NO_DEBUG_OPTION, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	kmem_cache_free(s, p);
	KT_EXPECT(false); // not reached
}
