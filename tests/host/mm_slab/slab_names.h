// Host-test builds of the slab allocator: its public entry points are
// renamed, so they do not collide with the stand-in's heap-backed ones
// that the rest of the host support links against. The allocator sources,
// the page-allocator double and the tests all see the renamed names.
#pragma once

#define kmalloc zaro_kmalloc
#define kfree zaro_kfree
#define krealloc zaro_krealloc
#define kmem_cache_create zaro_kmem_cache_create
#define kmem_cache_destroy zaro_kmem_cache_destroy
#define kmem_cache_alloc zaro_kmem_cache_alloc
#define kmem_cache_alloc_lru zaro_kmem_cache_alloc_lru
#define kmem_cache_free zaro_kmem_cache_free
#define kmem_cache_alloc_bulk zaro_kmem_cache_alloc_bulk
#define kmem_cache_free_bulk zaro_kmem_cache_free_bulk
