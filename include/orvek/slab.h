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
#define SLAB_HWCACHE_ALIGN 0x00002000U
#define SLAB_RECLAIM_ACCOUNT 0x00020000U
#define SLAB_PANIC 0x00040000U
#define SLAB_ACCOUNT 0x04000000U

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

struct kmem_cache;
struct list_lru;

__BEGIN_DECLS
struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *objp);
// Fills p with size objects and returns size, or returns 0 having
// allocated nothing.
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
void *kmalloc(size_t size, gfp_t flags);
// True once the slab allocator serves kmalloc.
bool slab_is_available(void);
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
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
// Start-up of the slab allocator (after the page allocator is up).
void kmem_cache_init(void);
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
