// Slab debugging on the machine: an overrun of a red-zoned object and a
// double free in a debug cache are reported, repaired or refused, and the
// cache keeps working. The boot tests check the report texts.
#include <orvek/ktest.h>
#include <orvek/slab.h>

#include "../../mm/slab.h"

KTEST(slab_debug, right_redzone_overwrite_is_restored)
{
	struct kmem_cache *s = kmem_cache_create("kt-redzone", 100, 0, SLAB_RED_ZONE | SLAB_SANITY_CHECKS, nullptr);
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	p[100] = 0x42; // one byte past the object
	kmem_cache_free(s, p);	// reported, restored, refused
	KT_EXPECT_EQ(p[100], REDZONE_LIVE_BYTE);
	kmem_cache_free(s, p);	// now clean
	KT_EXPECT_EQ(validate_slab_cache(s), 1);
	kmem_cache_destroy(s);
}

KTEST(slab_debug, double_free_is_refused)
{
	struct kmem_cache *s = kmem_cache_create("kt-double", 64, 0, SLAB_SANITY_CHECKS | SLAB_STORE_USER, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	kmem_cache_free(s, p); // "Object already free"
	void *r = kmem_cache_alloc(s, GFP_KERNEL);
	void *u = kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT(r != u);
	KT_EXPECT(u != q && r != q);
	kmem_cache_free(s, r);
	kmem_cache_free(s, u);
	kmem_cache_free(s, q);
	kmem_cache_destroy(s);
}
