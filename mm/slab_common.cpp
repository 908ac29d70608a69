// Slab caches independent of the allocator's inner working: creation with
// its checks, merging with compatible caches, shrinking and destruction;
// the kmalloc size classes, large kmalloc, kfree, krealloc and ksize.
//
// slab_mutex serialises creation, merging, destruction and every walk of
// slab_caches. kmalloc_caches is written only during boot.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/stackdepot.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/vmstat.h>

#include "slab.h"

constinit enum slab_state slab_state = DOWN;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
constinit struct kmem_cache *kmem_cache = nullptr;
constinit struct kmem_cache *kmem_cache_node = nullptr;
constinit bool slab_nomerge = false;
constinit struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
// The boot processor's cache-line size.
constinit unsigned int slab_cache_line_size = 64;

static int __init setup_slab_nomerge(char *str)
{
	(void)str;
	slab_nomerge = true;
	return 0;
}
static int __init setup_slab_merge(char *str)
{
	(void)str;
	slab_nomerge = false;
	return 0;
}
__setup_param("slab_nomerge", slab_nomerge, setup_slab_nomerge, 1);
__setup_param("zaro_nomerge", zaro_nomerge, setup_slab_nomerge, 1);
__setup_param("slab_merge", slab_merge, setup_slab_merge, 1);
__setup_param("zaro_merge", zaro_merge, setup_slab_merge, 1);

bool slab_is_available(void)
{
	return slab_state >= UP;
}

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

// Fault-injection point of slab allocations; nothing is injected here.
int should_failslab(struct kmem_cache *s, gfp_t gfpflags)
{
	(void)s;
	(void)gfpflags;
	return 0;
}

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = slab_cache_line_size;

		while (size <= ralign / 2)
			ralign /= 2;
		align = max_t(unsigned int, align, ralign);
	}
	align = max_t(unsigned int, align, ARCH_SLAB_MINALIGN);
	return ALIGN(align, (unsigned int)sizeof(void *));
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	if (s->refcount < 0)
		return 1;
	return 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;

	size = ALIGN(size, (unsigned int)sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;

	// Oldest first: slab_caches is newest first.
	for (s = list_last_entry(&slab_caches, struct kmem_cache, list); &s->list != &slab_caches;
	     s = list_prev_entry(s, list)) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (!s)
		return nullptr;
	if (sysfs_slab_alias(s, name))
		return nullptr;
	s->refcount++;
	s->object_size = max_t(unsigned int, s->object_size, size);
	s->inuse = max_t(unsigned int, s->inuse, ALIGN(size, (unsigned int)sizeof(void *)));
	return s;
}

// Aliases wait for the sysfs directory of their cache: slab_sysfs_init
// registers them when the "slab" kset exists.
struct saved_alias {
	struct kmem_cache *s;
	const char *name;
	struct saved_alias *next;
};
static struct saved_alias *alias_list; // guarded by slab_mutex

int sysfs_slab_alias(struct kmem_cache *s, const char *name)
{
	struct saved_alias *al = (struct saved_alias *)kmalloc(sizeof(*al), GFP_KERNEL);

	if (!al)
		return -ENOMEM;
	al->s = s;
	al->name = name;
	al->next = alias_list;
	alias_list = al;
	return 0;
}

// The cache keeps a private copy of its name.
static const char *slab_name_dup(const char *name)
{
	size_t len = strlen(name) + 1;
	char *copy = (char *)kmalloc(len, GFP_KERNEL);

	if (copy)
		memcpy(copy, name, len);
	return copy;
}

static struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				       slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
				       void (*ctor)(void *))
{
	struct kmem_cache *s;
	int err;

	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;

	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s)
		return (struct kmem_cache *)ERR_PTR(-ENOMEM);
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;

	err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		return (struct kmem_cache *)ERR_PTR(err);
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      unsigned int flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	if (flags & SLAB_DEBUG_FLAGS)
		zaro_debug_enabled = true;
	if (flags & SLAB_STORE_USER)
		stack_depot_init();

	mutex_lock(&slab_mutex);

	if (flags & ~SLAB_CREATE_PERMITTED) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= SLAB_CREATE_KEPT;

	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;

	if (!usersize)
		s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s)
		goto out_unlock;

	cache_name = slab_name_dup(name);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags, useroffset, usersize,
			 ctor);
	if (IS_ERR(s)) {
		err = (int)PTR_ERR(s);
		s = nullptr;
		kfree(cache_name);
	}

out_unlock:
	mutex_unlock(&slab_mutex);

	if (err) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", __func__, name, err);
		pr_warn("%s(%s) failed with error %d\n", __func__, name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	int err;

	if (!s)
		return;

	// The hot-plug read lock keeps the online CPUs whose slabs the
	// shutdown flushes.
	cpus_read_lock();
	mutex_lock(&slab_mutex);
	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&slab_mutex);
		cpus_read_unlock();
		return;
	}

	err = __kmem_cache_shutdown(s);
	if (err) {
		// The cache stays listed and usable by whoever still holds
		// objects of it.
		s->refcount++;
		WARN(1, "%s %s: Slab cache still has objects when called from %pS\n", __func__, s->name,
		     (void *)_RET_IP_);
		mutex_unlock(&slab_mutex);
		cpus_read_unlock();
		return;
	}
	list_del(&s->list);
	mutex_unlock(&slab_mutex);
	cpus_read_unlock();

	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier();
	// Before the sysfs directory exists (slab_state FULL) its reference
	// is the only one: the cache is released here.
	slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	cpus_read_lock();
	int ret = __kmem_cache_shrink(s);
	cpus_read_unlock();
	return ret;
}

void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize)
{
	int err;
	unsigned int align = ARCH_SLAB_MINALIGN;

	s->name = name;
	s->size = s->object_size = size;
	if (is_power_of_2(size))
		align = max_t(unsigned int, align, size);
	s->align = calculate_alignment(flags, align, size);
	s->useroffset = useroffset;
	s->usersize = usersize;

	err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

// ---- kmalloc size classes ----

// Entry (size - 1) / 8 for sizes 1 to 192.
static const u8 size_index[24] = {3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2};

static inline unsigned int size_index_elem(unsigned int bytes)
{
	return (bytes - 1) / 8;
}

static inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (likely((flags & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT)) == 0))
		return KMALLOC_NORMAL;
	if (flags & __GFP_DMA)
		return KMALLOC_DMA;
	if (flags & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}

// The class index for a size of 1 to 8192 bytes.
static inline unsigned int kmalloc_index(size_t size)
{
	if (size <= 192)
		return size_index[size_index_elem((unsigned int)size)];
	return (unsigned int)fls64(size - 1);
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	if (!size)
		return (struct kmem_cache *)ZERO_SIZE_PTR;
	if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
		return nullptr;
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_index(size)];
}

size_t kmalloc_size_roundup(size_t size)
{
	struct kmem_cache *c;

	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		c = kmalloc_slab(size, GFP_KERNEL);
		return c ? c->object_size : 0;
	}
	if (size && size != SIZE_MAX)
		return PAGE_SIZE << slab_get_order(size);
	return size;
}

#define INIT_KMALLOC_INFO(__size, __short_size)                                                             \
	{                                                                                                   \
		{"kmalloc-" #__short_size, "kmalloc-cg-" #__short_size, "kmalloc-rcl-" #__short_size,        \
		 "dma-kmalloc-" #__short_size},                                                             \
		    __size                                                                                  \
	}

const struct kmalloc_info_struct kmalloc_info[] = {
	INIT_KMALLOC_INFO(0, 0),	   INIT_KMALLOC_INFO(96, 96),	    INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),	   INIT_KMALLOC_INFO(16, 16),	    INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),	   INIT_KMALLOC_INFO(128, 128),	    INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),	   INIT_KMALLOC_INFO(1024, 1k),	    INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),	   INIT_KMALLOC_INFO(8192, 8k),	    INIT_KMALLOC_INFO(16384, 16k),
	INIT_KMALLOC_INFO(32768, 32k),	   INIT_KMALLOC_INFO(65536, 64k),   INIT_KMALLOC_INFO(131072, 128k),
	INIT_KMALLOC_INFO(262144, 256k),   INIT_KMALLOC_INFO(524288, 512k), INIT_KMALLOC_INFO(1048576, 1M),
	INIT_KMALLOC_INFO(2097152, 2M),
};

static struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					       unsigned int useroffset, unsigned int usersize)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);

	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags | SLAB_KMALLOC, useroffset, usersize);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

static void new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		// Kernel-memory accounting of memory cgroups is off: the
		// accounted kinds share the normal caches.
		kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
		return;
	} else if (type == KMALLOC_DMA) {
		flags |= SLAB_CACHE_DMA;
	}

	kmalloc_caches[type][idx] =
		create_kmalloc_cache(kmalloc_info[idx].name[type], kmalloc_info[idx].size, flags, 0, kmalloc_info[idx].size);
	// No later cache merges into a normal kmalloc cache.
	if (type == KMALLOC_NORMAL)
		kmalloc_caches[type][idx]->refcount = -1;
}

void __init create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, (enum kmalloc_cache_type)type, flags);
			if (i == 6 && !kmalloc_caches[type][1])
				new_kmalloc_cache(1, (enum kmalloc_cache_type)type, flags);
			if (i == 7 && !kmalloc_caches[type][2])
				new_kmalloc_cache(2, (enum kmalloc_cache_type)type, flags);
		}
	}
	slab_state = UP;
}

// ---- large kmalloc ----

static void *__kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	unsigned int order = slab_get_order(size);
	struct page *page;
	void *ptr = nullptr;

	(void)node; // one memory node
	if (unlikely(flags & 0xF8000006U))
		flags = kmalloc_fix_flags(flags);

	if (order > ZARO_MAX_ORDER_LIMIT)
		return nullptr;
	page = alloc_pages(flags | __GFP_COMP, order);
	if (page) {
		unsigned long irqflags;

		ptr = page_address(page);
		local_irq_save(irqflags);
		mod_node_page_state(page_pgdat(page), NR_SLAB_UNRECLAIMABLE_B, (long)(PAGE_SIZE << order));
		local_irq_restore(irqflags);
	}
	return ptr;
}

void *kmalloc_large(size_t size, gfp_t flags)
{
	// kmalloc trace event: no tracing core yet
	return __kmalloc_large_node(size, flags, NUMA_NO_NODE);
}

void *kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_large_node(size, flags, node);
}

static __always_inline void *__do_kmalloc_node(size_t size, gfp_t flags, int node, unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return __kmalloc_large_node(size, flags, node);

	s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return __kmem_cache_alloc_node(s, flags, node, size, caller);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return __do_kmalloc_node(size, flags, NUMA_NO_NODE, _RET_IP_);
}

void *kmalloc(size_t size, gfp_t flags)
{
	return __do_kmalloc_node(size, flags, NUMA_NO_NODE, _RET_IP_);
}

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __do_kmalloc_node(size, flags, node, _RET_IP_);
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __do_kmalloc_node(size, flags, node, _RET_IP_);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return __do_kmalloc_node(size, flags, node, caller);
}

void *kmalloc_trace(struct kmem_cache *s, gfp_t flags, size_t size)
{
	return __kmem_cache_alloc_node(s, flags, NUMA_NO_NODE, size, _RET_IP_);
}

void *kmalloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size)
{
	return __kmem_cache_alloc_node(s, flags, node, size, _RET_IP_);
}

static void free_large_kmalloc(struct folio *folio, void *object)
{
	unsigned int order = folio_order(folio);
	unsigned long irqflags;

	static bool warned;

	if (unlikely(order == 0) && !warned) {
		warned = true;
		WARN(1, "object pointer: 0x%p\n", object);
	}
	local_irq_save(irqflags);
	mod_node_page_state(page_pgdat(&folio->page), NR_SLAB_UNRECLAIMABLE_B, -(long)(PAGE_SIZE << order));
	local_irq_restore(irqflags);
	__free_pages(&folio->page, order);
}

void kfree(const void *object)
{
	struct folio *folio;
	struct slab *slab;

	// kfree trace event: no tracing core yet
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	folio = virt_to_folio(object);
	if (unlikely(!folio_test_slab(folio))) {
		free_large_kmalloc(folio, (void *)object);
		return;
	}
	slab = (struct slab *)folio;
	__kmem_cache_free(slab->slab_cache, (void *)object, _RET_IP_);
}

size_t __ksize(const void *object)
{
	struct folio *folio;

	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	folio = virt_to_folio(object);
	if (unlikely(!folio_test_slab(folio))) {
		if (WARN_ON(folio_size(folio) <= KMALLOC_MAX_CACHE_SIZE))
			return 0;
		if (WARN_ON(object != page_address(&folio->page)))
			return 0;
		return folio_size(folio);
	}
	struct kmem_cache *s = ((struct slab *)folio)->slab_cache;

	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return s->object_size;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	size_t ks;
	void *mem = (void *)p;

	ks = ksize(mem);
	if (ks) {
		memset(mem, 0, ks);
		barrier_data(mem);
	}
	kfree(mem);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;
	size_t ks;

	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	ks = ZERO_OR_NULL_PTR(p) ? 0 : __ksize(p);
	if (ks >= new_size) {
		if (slab_init_on_alloc || (flags & __GFP_ZERO))
			memset((char *)p + new_size, 0, ks - new_size);
		return (void *)p;
	}
	ret = __kmalloc_node_track_caller(new_size, flags, NUMA_NO_NODE, _RET_IP_);
	if (ret && p) {
		if (!ZERO_OR_NULL_PTR(p))
			memcpy(ret, p, ks);
		kfree(p);
	}
	return ret;
}
