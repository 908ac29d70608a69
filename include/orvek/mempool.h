// Memory pools: allocations with a reserve of pre-allocated elements, so
// that an I/O path can make progress when the allocator has nothing left.
// The pools belong to the kernel memory allocators; this header declares
// the calls their users make.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

typedef struct mempool_s {
	spinlock_t lock;          // guards curr_nr and elements
	int min_nr;               // size of the reserve
	int curr_nr;              // elements in the reserve, 0 <= curr_nr <= min_nr
	void **elements;          // the reserve, a stack
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head_t wait;   // allocators waiting for a freed element
} mempool_t;

__BEGIN_DECLS
int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		      void *pool_data, gfp_t gfp_mask, int node_id);
int mempool_init(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
void mempool_exit(mempool_t *pool);
// A pool with min_nr elements reserved; NULL on failure.
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data,
			       gfp_t gfp_mask, int node_id);
int mempool_resize(mempool_t *pool, int new_min_nr);
// An element from alloc_fn or else the reserve; NULL when both fail and
// gfp_mask does not allow waiting.
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
// Refills the reserve or frees the element; NULL is accepted.
void mempool_free(void *element, mempool_t *pool);
void mempool_destroy(mempool_t *pool);

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
__END_DECLS

static inline bool mempool_initialized(mempool_t *pool)
{
	return pool->elements != nullptr;
}
