// The slab allocator on the machine: every kmalloc class and kind,
// zeroing, krealloc, ksize, large blocks, caches with constructors,
// alignment and merging, bulk operations, destruction with live objects
// and the page accounting after shrinking.
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/vmstat.h>

#include "../../mm/slab.h"
#include "mm_drain.h"

KTEST(slab, every_class_and_kind)
{
	const gfp_t kinds[] = {GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE, GFP_KERNEL | __GFP_DMA, GFP_KERNEL_ACCOUNT};
	for (gfp_t kind : kinds) {
		for (size_t size = 1; size <= KMALLOC_MAX_CACHE_SIZE; size = size < 16 ? size + 1 : size * 5 / 4) {
			unsigned char *p = (unsigned char *)kmalloc(size, kind | __GFP_ZERO);
			KT_EXPECT(p != nullptr);
			if (!p)
				return;
			KT_EXPECT(ksize(p) >= size);
			KT_EXPECT_EQ(ksize(p), kmalloc_size_roundup(size));
			KT_EXPECT(memchr_inv(p, 0, ksize(p)) == nullptr);
			memset(p, 0xa5, ksize(p));
			kfree(p);
		}
	}
	KT_EXPECT_STREQ(kmalloc_slab(100, GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT)->name, "kmalloc-rcl-128");
	KT_EXPECT_STREQ(kmalloc_slab(100, GFP_DMA | __GFP_ACCOUNT)->name, "dma-kmalloc-128");
}

KTEST(slab, krealloc_and_ksize)
{
	char *p = (char *)kmalloc(100, GFP_KERNEL);
	for (int i = 0; i < 100; i++)
		p[i] = (char)i;
	KT_EXPECT(krealloc(p, 120, GFP_KERNEL) == p);
	char *q = (char *)krealloc(p, 200, GFP_KERNEL);
	KT_EXPECT(q != nullptr && q != p);
	for (int i = 0; i < 100; i++)
		KT_EXPECT_EQ(q[i], (char)i);
	KT_EXPECT_EQ(ksize(q), 256u);
	KT_EXPECT(krealloc(q, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	KT_EXPECT(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	KT_EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
}

KTEST(slab, large_kmalloc)
{
	drain_and_fold();
	unsigned long before = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	char *p = (char *)kmalloc(8193, GFP_KERNEL);
	KT_EXPECT(p != nullptr);
	KT_EXPECT_EQ(ksize(p), 16384u);
	KT_EXPECT_EQ(folio_order(virt_to_folio(p)), 2u);
	// The byte-sized slab counters are kept in pages.
	drain_and_fold();
	KT_EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), before + 16384 / PAGE_SIZE);
	memset(p, 1, 16384);
	kfree(p + 9000);
	drain_and_fold();
	KT_EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), before);
}

static int ctor_calls;
static void ctor(void *p)
{
	ctor_calls++;
	memset(p, 0x3d, 48);
}

KTEST(slab, caches_with_constructor_alignment_and_merging)
{
	struct kmem_cache *c = kmem_cache_create("kt-ctor", 48, 0, 0, ctor);
	ctor_calls = 0;
	unsigned char *o = (unsigned char *)kmem_cache_alloc(c, GFP_KERNEL);
	KT_EXPECT(ctor_calls > 0);
	KT_EXPECT(memchr_inv(o, 0x3d, 48) == nullptr);
	kmem_cache_free(c, o);
	kmem_cache_destroy(c);

	struct kmem_cache *a = kmem_cache_create("kt-align", 40, 128, 0, nullptr);
	void *x = kmem_cache_alloc(a, GFP_KERNEL);
	KT_EXPECT_EQ((unsigned long)x % 128, 0u);
	kmem_cache_free(a, x);

	struct kmem_cache *m1 = kmem_cache_create("kt-merge-a", 200, 0, 0, nullptr);
	struct kmem_cache *m2 = kmem_cache_create("kt-merge-b", 198, 0, 0, nullptr);
	// Under zaro_debug every cache is debugged, and debugged caches are
	// never merged.
	KT_EXPECT(m1 == m2 || (m1->flags & SLAB_NEVER_MERGE));
	kmem_cache_destroy(m2);
	kmem_cache_destroy(m1);
	kmem_cache_destroy(a);
}

KTEST(slab, bulk_allocation_and_free)
{
	struct kmem_cache *s = kmem_cache_create("kt-bulk", 4096, 0, 0, nullptr);
	void *p[100];
	KT_EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 100, p), 100);
	kmem_cache_free_bulk(s, 100, p);
	KT_EXPECT_EQ(kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

KTEST(slab, destroy_with_live_objects_keeps_the_cache)
{
	struct kmem_cache *s = kmem_cache_create("kt-live", 72, 0, SLAB_UNTRACKED, nullptr);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_destroy(s); // warns and keeps it
	void *o2 = kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT(o2 != nullptr);
	kmem_cache_free(s, o2);
	kmem_cache_free(s, o);
	kmem_cache_destroy(s);
}

KTEST(slab, accounting_returns_after_shrink)
{
	// Measured once the cache and its own metadata exist. Unmergeable, so
	// that no other cache's live objects (such as pool_workqueue's, also
	// 256 bytes) share its slabs.
	struct kmem_cache *s = kmem_cache_create("kt-stress", 256, 0, SLAB_UNTRACKED, nullptr);
	drain_and_fold();
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
	unsigned long slab_before = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	static void *objs[2000];
	for (int i = 0; i < 2000; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	for (int i = 0; i < 2000; i += 2)
		kmem_cache_free(s, objs[i]);
	for (int i = 1; i < 2000; i += 2)
		kmem_cache_free(s, objs[i]);
	KT_EXPECT_EQ(kmem_cache_shrink(s), 0);
	drain_and_fold();
	KT_EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), slab_before);
	// Per-CPU page lists may keep freed pages; drained they count again.
	KT_EXPECT(global_zone_page_state(NR_FREE_PAGES) + 64 >= free_before);
	kmem_cache_destroy(s);
}
