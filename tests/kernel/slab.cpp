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
#include "mm_each_cpu.h"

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

// Objects travel between CPUs through a shared table: every CPU allocates
// objects of a test cache and of kmalloc classes, fills each with its own
// pattern and swaps it into a random slot; the object it takes out, most
// often allocated on another CPU, is checked and freed there. Such frees
// land in slabs that other CPUs hold frozen or keep on their partial
// chains. An object handed out twice or written by the allocator while
// live shows as a broken pattern.
struct object_exchange {
	struct kmem_cache *cache;
	void *slot[256];
	atomic_t faults;
};

// Byte 0 the pattern, byte 1 whether it came from kmalloc, bytes 2-3 the
// size; the rest is the pattern.
static void check_and_free(struct object_exchange *x, unsigned char *o)
{
	unsigned char v = o[0];
	size_t size = o[2] | (size_t)o[3] << 8;

	if (!v || size < 8 || memchr_inv(o + 4, v, size - 4))
		atomic_inc(&x->faults);
	if (o[1])
		kfree(o);
	else
		kmem_cache_free(x->cache, o);
}

static void exchange_objects_on(unsigned int cpu, void *arg)
{
	struct object_exchange *x = (struct object_exchange *)arg;
	u64 rnd = 0x2545f4914f6cdd1dULL * (cpu + 1);

	for (int step = 0; step < 3000; step++) {
		rnd ^= rnd << 13;
		rnd ^= rnd >> 7;
		rnd ^= rnd << 17;
		u32 r = (u32)(rnd >> 16);
		bool from_kmalloc = r & 1;
		size_t size = from_kmalloc ? 8 + (r >> 1) % 1017 : 192;
		unsigned char *o = from_kmalloc ? (unsigned char *)kmalloc(size, GFP_KERNEL)
						: (unsigned char *)kmem_cache_alloc(x->cache, GFP_KERNEL);
		if (!o) {
			atomic_inc(&x->faults);
			continue;
		}
		unsigned char v = (unsigned char)(r >> 24) | 1;
		memset(o, v, size);
		o[1] = from_kmalloc;
		o[2] = (unsigned char)size;
		o[3] = (unsigned char)(size >> 8);
		void *old = xchg(&x->slot[(r >> 12) % 256], (void *)o);
		if (old)
			check_and_free(x, (unsigned char *)old);
	}
}

KTEST(slab, objects_freed_on_other_cpus)
{
	static struct object_exchange x;

	x.cache = kmem_cache_create("kt-exchange", 192, 0, SLAB_UNTRACKED, nullptr);
	KT_EXPECT(x.cache != nullptr);
	if (!x.cache)
		return;
	atomic_set(&x.faults, 0);
	KT_EXPECT_EQ(run_on_each_cpu(t, exchange_objects_on, &x), num_online_cpus());
	for (void *&o : x.slot) {
		if (o)
			check_and_free(&x, (unsigned char *)o);
		o = nullptr;
	}
	KT_EXPECT_EQ(atomic_read(&x.faults), 0);
	// With every object back, flushing the CPU slabs and the per-CPU
	// partial chains leaves the cache without a slab.
	KT_EXPECT_EQ(kmem_cache_shrink(x.cache), 0);
	kmem_cache_destroy(x.cache);
}

// Shrinking flushes every CPU's slab and partial chain while the other
// CPUs go on allocating and freeing from the same cache: each CPU's state
// is flushed on that CPU, so no object is lost or handed out twice.
struct shrink_race {
	struct kmem_cache *cache;
	unsigned int shrinker_cpu;
	atomic_t allocators;
	atomic_t faults;
};

static void shrink_or_allocate_on(unsigned int cpu, void *arg)
{
	struct shrink_race *r = (struct shrink_race *)arg;

	if (cpu == r->shrinker_cpu) {
		while (atomic_read(&r->allocators)) {
			kmem_cache_shrink(r->cache);
			cond_resched();
		}
		return;
	}
	unsigned char *live[16] = {};
	for (int step = 0; step < 4000; step++) {
		unsigned char *&o = live[step % 16];
		if (o) {
			if (memchr_inv(o, o[0], 96))
				atomic_inc(&r->faults);
			kmem_cache_free(r->cache, o);
		}
		o = (unsigned char *)kmem_cache_alloc(r->cache, GFP_KERNEL);
		if (!o) {
			atomic_inc(&r->faults);
			continue;
		}
		memset(o, (int)((cpu << 4) + (unsigned int)step % 16 + 1), 96);
		if (step % 16 == 15)
			cond_resched(); // lets the flush items in
	}
	for (unsigned char *o : live)
		if (o)
			kmem_cache_free(r->cache, o);
	atomic_dec(&r->allocators);
}

KTEST(slab, shrink_while_other_cpus_allocate)
{
	static struct shrink_race r;

	r.cache = kmem_cache_create("kt-shrink-race", 96, 0, SLAB_UNTRACKED, nullptr);
	KT_EXPECT(r.cache != nullptr);
	if (!r.cache)
		return;
	r.shrinker_cpu = cpumask_first(cpu_online_mask);
	atomic_set(&r.allocators, (int)num_online_cpus() - 1);
	atomic_set(&r.faults, 0);
	KT_EXPECT_EQ(run_on_each_cpu(t, shrink_or_allocate_on, &r), num_online_cpus());
	KT_EXPECT_EQ(atomic_read(&r.faults), 0);
	KT_EXPECT_EQ(kmem_cache_shrink(r.cache), 0);
	kmem_cache_destroy(r.cache);
}
