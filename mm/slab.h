// Slab allocator internals shared by the cache life cycle, kmalloc, the
// ZARO allocator proper and its debugging: cache, per-CPU and per-node
// descriptors, the slab view of a page descriptor, and the inline helpers
// for free pointers and packed orders.
#pragma once

#include <orvek/atomic.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/prandom.h>
#include <orvek/rcupdate.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mutex.h>
#include <orvek/nodemask.h>
#include <orvek/page-flags.h>
#include <orvek/percpu.h>
#include <orvek/reciprocal_div.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#include <arch/pgtable.h>

#include <stddef.h>

// Node ids a cache can describe; a descriptor holds nr_node_ids of them.
#define SLAB_MAX_NUMNODES 1024
#define slab_nr_node_ids ((unsigned int)nr_node_ids)

#define MAX_OBJS_PER_PAGE 32767
#define OO_SHIFT 16
#define OO_MASK ((1U << OO_SHIFT) - 1)
#define ZARO_MAX_ORDER_LIMIT 10 // highest order the page allocator serves

// Objects and slab pages are aligned at least to a pointer.
#define ARCH_SLAB_MINALIGN 8
// tid advances by the CPU-number space rounded up to a power of two, so
// that tid modulo it still names the CPU.
#define TID_STEP 8192UL

// Flags only the allocator itself sets (public ones are in <orvek/slab.h>).
#define SLAB_CMPXCHG_DOUBLE 0x40000000U
#define SLAB_OBJECT_POISON 0x80000000U
#define SLAB_DEBUG_FLAGS 0x00210D00U
#define SLAB_NEVER_MERGE 0x00A90C00U
#define SLAB_MERGE_SAME 0x0402C000U
#define SLAB_NO_CMPXCHG 0x00210100U
#define SLAB_CREATE_PERMITTED 0x14BFED00U
#define SLAB_CREATE_KEPT 0x14AFED00U
#define SLAB_DEFAULT_DEBUG 0x00010D00U

// Page flag bits of a slab's first page that the allocator uses: the bit
// lock of (freelist, counters) when no 16-byte compare-and-exchange is
// used, and the mark of a slab made of emergency-reserve pages.
#define SLAB_PG_LOCKED PG_locked
#define SLAB_PG_PFMEMALLOC PG_active

// Debug byte values.
#define POISON_PAD_BYTE 0x5a
#define POISON_FREE_BYTE 0x6b
#define POISON_END_BYTE 0xa5
#define REDZONE_FREE_BYTE 0xbb
#define REDZONE_LIVE_BYTE 0xcc

typedef unsigned int slab_flags_t;

#ifndef _RET_IP_
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
#endif
#define VM_BUG_ON(cond) BUG_ON(cond)
#ifndef SIZE_MAX
#define SIZE_MAX (~(size_t)0)
#endif

static inline bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}
static inline unsigned int ilog2_ul(unsigned long n)
{
	return (unsigned int)fls64(n) - 1;
}
template <typename T> static inline void swap(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}
#define barrier_data(ptr) __asm__ __volatile__("" : : "r"(ptr) : "memory")

static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}

struct kmem_cache_order_objects {
	unsigned int x;
};

// The (freelist, tid) pair is swapped by one 16-byte compare-and-exchange
// on the CPU's own copy; slab and partial change only with interrupts off
// on that CPU (the "local lock").
struct kmem_cache_cpu {
	void *freelist;
	unsigned long tid;
	struct slab *slab;
	struct slab *partial;
} __aligned(16);

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;  // guarded by list_lock
	struct list_head partial;  // guarded by list_lock
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	struct list_head full; // guarded by list_lock; debug caches with SLAB_STORE_USER only
};

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab; // per-CPU pointer
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;
	unsigned int object_size;
	struct reciprocal_value reciprocal_size;
	unsigned int offset;
	unsigned int cpu_partial;
	unsigned int cpu_partial_slabs;
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount; // guarded by slab_mutex
	void (*ctor)(void *);
	unsigned int inuse;
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list; // on slab_caches, guarded by slab_mutex
	unsigned long random;
	unsigned int remote_node_defrag_ratio;
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[SLAB_MAX_NUMNODES];
};

// The slab view of the first page descriptor of a slab.
struct slab {
	unsigned long __page_flags;
	union {
		struct list_head slab_list; // on a node list, under list_lock
		struct {
			struct slab *next; // per-CPU partial chain
			int slabs;	   // chain length from here, in the head
		};
		struct callback_head callback_head;
	};
	struct kmem_cache *slab_cache;
	// freelist and counters change together, by cmpxchg_double_slab.
	// 16-byte aligned within the 64-byte descriptor.
	void *freelist;
	union {
		unsigned long counters;
		struct {
			unsigned inuse : 16;
			unsigned objects : 15;
			unsigned frozen : 1;
		};
	};
	unsigned int __unused;
	int __page_refcount;
	unsigned long memcg_data;
};

static_assert(offsetof(struct slab, __page_flags) == offsetof(struct page, flags));
static_assert(offsetof(struct slab, slab_list) == offsetof(struct page, lru));
static_assert(offsetof(struct slab, slab_cache) == offsetof(struct page, mapping));
static_assert(offsetof(struct slab, __page_refcount) == offsetof(struct page, _refcount));
static_assert(offsetof(struct slab, memcg_data) == offsetof(struct page, memcg_data));
static_assert(offsetof(struct slab, freelist) % 16 == 0);
static_assert(sizeof(struct slab) <= sizeof(struct page));

enum slab_state { DOWN = 0, PARTIAL = 1, PARTIAL_NODE = 2, UP = 3, FULL = 4 };

enum kmalloc_cache_type { KMALLOC_NORMAL = 0, KMALLOC_CGROUP = 1, KMALLOC_RECLAIM = 2, KMALLOC_DMA = 3, NR_KMALLOC_TYPES = 4 };

#define KMALLOC_SHIFT_LOW 3
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_MIN_SIZE (1U << KMALLOC_SHIFT_LOW)

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

enum track_item : int { TRACK_ALLOC = 0, TRACK_FREE = 1 };

struct track {
	unsigned long addr;
	u32 handle;
	int cpu;
	int pid;
	unsigned long when;
};
static_assert(sizeof(struct track) == 32);

// Global state (slab_common.cpp and zaro.cpp).
extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern struct kmem_cache *kmem_cache;
extern struct kmem_cache *kmem_cache_node;
extern bool slab_nomerge;
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
extern const struct kmalloc_info_struct kmalloc_info[];
extern unsigned int zaro_min_order;
extern unsigned int zaro_max_order;
extern unsigned int zaro_min_objects;
extern unsigned int slab_cache_line_size;
// Present CPUs as the order computation sees them; 0 until the CPU masks
// are known, when the number of CPU ids is used.
extern unsigned int slab_present_cpus;
// Debugging (zaro_debug.cpp).
extern slab_flags_t zaro_debug;
extern char *zaro_debug_string;
extern bool disable_higher_order_debug;
extern bool zaro_debug_enabled;
extern bool slab_init_on_alloc;
extern bool slab_init_on_free;

static inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return {(order << OO_SHIFT) + (unsigned int)((PAGE_SIZE << order) / size)};
}
static inline unsigned int oo_order(struct kmem_cache_order_objects x)
{
	return x.x >> OO_SHIFT;
}
static inline unsigned int oo_objects(struct kmem_cache_order_objects x)
{
	return x.x & OO_MASK;
}

// The order of the smallest block of pages that holds size bytes.
static inline unsigned int slab_get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return (unsigned int)fls64((size - 1) >> PAGE_SHIFT);
}

static inline bool kmem_cache_debug_flags(const struct kmem_cache *s, slab_flags_t flags)
{
	return zaro_debug_enabled && (s->flags & flags);
}
static inline bool kmem_cache_debug(const struct kmem_cache *s)
{
	return kmem_cache_debug_flags(s, SLAB_DEBUG_FLAGS);
}
static inline bool kmem_cache_has_cpu_partial(const struct kmem_cache *s)
{
	return !kmem_cache_debug(s);
}

// Free pointers stored in objects are scrambled with the cache's random
// value and the byte-swapped address of the word that holds them, so a
// leaked or overwritten link does not point anywhere useful.
static inline void *freelist_ptr(const struct kmem_cache *s, void *ptr, unsigned long ptr_addr)
{
	return (void *)((unsigned long)ptr ^ s->random ^ __builtin_bswap64(ptr_addr));
}
static inline void *get_freepointer(const struct kmem_cache *s, void *object)
{
	unsigned long addr = (unsigned long)object + s->offset;
	return freelist_ptr(s, *(void **)addr, addr);
}
// Linking an object to itself is the naive double-free check.
static inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	unsigned long addr = (unsigned long)object + s->offset;
	BUG_ON(object == fp);
	*(void **)addr = freelist_ptr(s, fp, addr);
}

static inline bool freeptr_outside_object(const struct kmem_cache *s)
{
	return s->offset >= s->inuse;
}
static inline unsigned int get_info_end(const struct kmem_cache *s)
{
	return freeptr_outside_object(s) ? s->inuse + (unsigned int)sizeof(void *) : s->inuse;
}
static inline struct track *get_track(const struct kmem_cache *s, void *object, enum track_item alloc)
{
	return (struct track *)((char *)object + get_info_end(s)) + alloc;
}
static inline unsigned int *get_orig_size_ptr(const struct kmem_cache *s, void *object)
{
	return (unsigned int *)((char *)object + get_info_end(s) + 2 * sizeof(struct track));
}
static inline bool slab_stores_orig_size(const struct kmem_cache *s)
{
	return (s->flags & SLAB_KMALLOC) && (s->flags & SLAB_STORE_USER);
}

// Page and slab conversions.
static inline struct slab *page_slab(const struct page *page)
{
	return (struct slab *)page;
}
static inline struct page *slab_page(const struct slab *slab)
{
	return (struct page *)slab;
}
static inline struct folio *slab_folio(const struct slab *slab)
{
	return (struct folio *)slab;
}
static inline bool folio_test_slab(const struct folio *folio)
{
	return test_bit(PG_slab, &folio->page.flags);
}
static inline struct folio *virt_to_folio(const void *x)
{
	return page_folio(virt_to_page(x));
}
static inline struct slab *virt_to_slab(const void *addr)
{
	struct folio *folio = virt_to_folio(addr);
	if (!folio_test_slab(folio))
		return nullptr;
	return (struct slab *)folio;
}
static inline void *slab_address(const struct slab *slab)
{
	return page_address(slab_page(slab));
}
static inline unsigned int slab_order(const struct slab *slab)
{
	return folio_order(slab_folio(slab));
}
static inline size_t slab_size(const struct slab *slab)
{
	return PAGE_SIZE << slab_order(slab);
}
static inline int slab_nid(const struct slab *slab)
{
	return page_to_nid(slab_page(slab));
}
static inline bool slab_test_pfmemalloc(const struct slab *slab)
{
	return test_bit(SLAB_PG_PFMEMALLOC, &slab->__page_flags);
}
static inline unsigned int __obj_to_index(const struct kmem_cache *s, void *addr, void *obj)
{
	return reciprocal_divide((u32)((char *)obj - (char *)addr), s->reciprocal_size);
}
static inline unsigned int obj_to_index(const struct kmem_cache *s, const struct slab *slab, void *obj)
{
	return __obj_to_index(s, slab_address(slab), obj);
}
static inline struct kmem_cache_node *get_node(const struct kmem_cache *s, int node)
{
	return s->node[node];
}
#define for_each_kmem_cache_node(s, node, n)                                        \
	for ((node) = 0; (node) < (int)slab_nr_node_ids; (node)++)                  \
		if (((n) = get_node(s, node)) != nullptr)

__BEGIN_DECLS
// Layout and orders (zaro.cpp).
int calculate_sizes(struct kmem_cache *s);
unsigned int calculate_order(unsigned int size);
unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order, unsigned int fract_leftover);
int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *s);
int init_cache_random_seq(struct kmem_cache *s);
int setup_zaro_min_order(char *str);
int setup_zaro_max_order(char *str);
int setup_zaro_min_objects(char *str);
void set_min_partial(struct kmem_cache *s, unsigned long min);
void set_cpu_partial(struct kmem_cache *s);

// Cache opening and tear-down (zaro.cpp).
int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
void __kmem_cache_release(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
int __kmem_cache_shrink(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *));
void flush_all_cpus_locked(struct kmem_cache *s);
// CPU hot-plug "zaro:dead": the dead CPU's slabs go back to the nodes.
int zaro_cpu_dead(unsigned int cpu);
void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size, unsigned long caller);
void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller);
size_t __ksize(const void *object);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize);
void create_kmalloc_caches(slab_flags_t flags);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
gfp_t kmalloc_fix_flags(gfp_t flags);
int slab_unmergeable(struct kmem_cache *s);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *));
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
int should_failslab(struct kmem_cache *s, gfp_t gfpflags);
void slab_kmem_cache_release(struct kmem_cache *s);
int sysfs_slab_alias(struct kmem_cache *s, const char *name);

// Debugging (zaro_debug.cpp).
int setup_zaro_debug(char *str);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name);
char *parse_zaro_debug_flags(char *str, slab_flags_t *flags, char **slabs, bool init);
void init_object(struct kmem_cache *s, void *object, u8 val);
int check_object(struct kmem_cache *s, struct slab *slab, void *object, u8 val);
int check_slab(struct kmem_cache *s, struct slab *slab);
int on_freelist(struct kmem_cache *s, struct slab *slab, void *search);
bool check_valid_pointer(struct kmem_cache *s, struct slab *slab, void *object);
bool alloc_debug_processing(struct kmem_cache *s, struct slab *slab, void *object, int orig_size);
bool free_debug_processing(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int *bulk_cnt,
			   unsigned long addr, u32 handle);
void setup_object_debug(struct kmem_cache *s, void *object);
void slab_pad_check(struct kmem_cache *s, struct slab *slab);
void set_track(struct kmem_cache *s, void *object, enum track_item alloc, unsigned long addr, gfp_t flags);
u32 set_track_prepare(gfp_t flags);
void set_track_update(struct kmem_cache *s, void *object, enum track_item alloc, unsigned long addr, u32 handle);
void print_tracking(struct kmem_cache *s, void *object);
void object_err(struct kmem_cache *s, struct slab *slab, void *object, const char *reason);
void slab_err(struct kmem_cache *s, struct slab *slab, const char *fmt, ...) __printf(3, 4);
void slab_fix(struct kmem_cache *s, const char *fmt, ...) __printf(2, 3);
void slab_bug(struct kmem_cache *s, const char *fmt, ...) __printf(2, 3);
void list_slab_objects(struct kmem_cache *s, struct slab *slab, const char *text);
void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid);
long validate_slab_cache(struct kmem_cache *s);

// Hardened user copy (usercopy.cpp).
void __check_heap_object(const void *ptr, unsigned long n, const struct slab *slab, bool to_user);
__noreturn void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
			       unsigned long len);
__END_DECLS
