// Memory pools: allocations with a reserve of pre-allocated elements, so
// that an I/O path can make progress when the allocator has nothing left.
// The pools belong to the kernel memory allocators; this header declares
// the calls their users make.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>

typedef struct mempool_s mempool_t;
typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

__BEGIN_DECLS
// A pool with min_nr elements reserved; NULL on failure.
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
// An element from alloc_fn or else the reserve; NULL when both fail and
// gfp_mask does not allow waiting.
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
// Refills the reserve or frees the element; NULL is accepted.
void mempool_free(void *element, mempool_t *pool);
void mempool_destroy(mempool_t *pool);
__END_DECLS
