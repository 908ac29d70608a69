// Kernel memory allocation interface. The allocators behind it come with
// the memory subsystems; code that calls these is compiled now and linked
// into the image once they exist.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

// Cache creation flags.
#define SLAB_SANITY_CHECKS 0x00000100U	  // debug: consistency checks on alloc and free
#define SLAB_RED_ZONE 0x00000400U	  // debug: red zones around objects
#define SLAB_POISON 0x00000800U		  // debug: poison free objects
#define SLAB_KMALLOC 0x00001000U	  // a kmalloc size class (set by kmalloc only)
#define SLAB_HWCACHE_ALIGN 0x00002000U
#define SLAB_CACHE_DMA 0x00004000U
#define SLAB_CACHE_DMA32 0x00008000U
#define SLAB_STORE_USER 0x00010000U	  // debug: record allocating and freeing call sites
#define SLAB_RECLAIM_ACCOUNT 0x00020000U
#define SLAB_PANIC 0x00040000U
// Slab pages go back to the page allocator only after an RCU grace period.
#define SLAB_DESTROY_BY_RCU 0x00080000U
#define SLAB_TYPESAFE_BY_RCU SLAB_DESTROY_BY_RCU
#define SLAB_TRACE 0x00200000U		  // debug: log every allocation and free
#define SLAB_UNTRACKED 0x00800000U	  // never merged; zaro_debug adds no call-site records
#define SLAB_ACCOUNT 0x04000000U
#define SLAB_NO_DEBUG_OPTION 0x10000000U // zaro_debug is not applied

#include <orvek/numa.h>

struct kmem_cache;
struct list_lru;

__BEGIN_DECLS
struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *));
// Only [useroffset, useroffset + usersize) of an object may be copied to or
// from user space.
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      unsigned int flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
// Returns 0 when the cache holds no slab afterwards, 1 otherwise.
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
// True once kmalloc and the caches work; boot code uses memblock before.
bool slab_is_available(void);
void kmem_cache_init(void);
void kmem_cache_init_late(void);
void *__kmalloc(size_t size, gfp_t flags);
void *kmalloc_large(size_t size, gfp_t flags);
void *kmalloc_large_node(size_t size, gfp_t flags, int node);
void *kmalloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void *kmalloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size);
// The size a request of size bytes really receives.
size_t kmalloc_size_roundup(size_t size);
// Clears the whole usable size before freeing.
void kfree_sensitive(const void *p);
// Describes the slab object holding object, if any; true when printed.
bool kmem_dump_obj(void *object);
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *objp);
// Fills p with size objects and returns size, or returns 0 having
// allocated nothing.
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
void *kmalloc(size_t size, gfp_t flags);
void *kmalloc_node(size_t size, gfp_t flags, int node);
// Node-aware forms; node NUMA_NO_NODE means any node.
void *__kmalloc_node(size_t size, gfp_t flags, int node);
// Records caller as the allocation site for allocation debugging.
void *__kmalloc_node_track_caller(size_t size, gfp_t gfp, int node, unsigned long caller);
void *kvmalloc_node(size_t size, gfp_t flags, int node);
void *vzalloc_node(unsigned long size, int node);
void vfree(const void *addr);
// Returns s itself when it lies in read-only data; release with kfree_const.
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
size_t ksize(const void *p);
void *kvmalloc(size_t size, gfp_t flags);
void kvfree(const void *p);
// Zeroes len bytes before freeing.
void kvfree_sensitive(const void *p, size_t len);
// p itself when oldsize >= newsize; else a kvmalloc copy (p freed), or
// NULL with p kept.
void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags);
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
__END_DECLS

static inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}

static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc(size, flags | __GFP_ZERO);
}

__BEGIN_DECLS
// Prints what the slab allocator knows of the object holding ptr; false
// when ptr lies in no slab object and nothing was printed.
bool kmem_dump_obj(void *object);

void kmem_cache_init(void);
void kmem_cache_init_late(void);
bool slab_is_available(void);
__END_DECLS
