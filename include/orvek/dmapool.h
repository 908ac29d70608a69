// DMA pools: many small, equally sized blocks of coherent DMA memory for
// one device, carved from page-sized coherent allocations, never crossing
// a given address boundary.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct device;

struct dma_pool {
	struct list_head page_list; // backing allocations, newest first; guarded by lock
	spinlock_t lock;            // guards page_list and every page's free chain
	size_t size;                // block size
	struct device *dev;
	size_t allocation;          // bytes of one backing allocation
	size_t boundary;            // no block crosses a multiple of this
	char name[32];
	struct list_head pools;     // link in the list of all pools; guarded by pools_lock
};

__BEGIN_DECLS
struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				 size_t boundary);
void dma_pool_destroy(struct dma_pool *pool);
void *dma_pool_alloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle);
void dma_pool_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma);
struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				  size_t allocation);
void dmam_pool_destroy(struct dma_pool *pool);
// The text of a device's "pools" attribute; returns its length.
long pools_show(struct device *dev, char *buf);
__END_DECLS

static inline void *dma_pool_zalloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	return dma_pool_alloc(pool, mem_flags | __GFP_ZERO, handle);
}
