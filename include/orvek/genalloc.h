// General-purpose allocator pools: address ranges that the ordinary
// allocators do not manage (on-chip SRAM, device-local memory, reserved
// regions). The caller adds chunks and then allocates and frees pieces of
// them in units of 2^min_alloc_order bytes. Allocation and free take no
// lock (bits are claimed with compare-and-exchange, chunks walked under
// RCU), so they may be called in any context, NMI included. Chunk addition
// takes the pool lock; chunks are removed only by gen_pool_destroy.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct device;
struct gen_pool;

// Placement: the first bit of a free run of nr bits in map (size bits,
// searching from start), or a value >= size when there is none.
typedef unsigned long (*genpool_algo_t)(unsigned long *map, unsigned long size, unsigned long start,
					unsigned int nr, void *data, struct gen_pool *pool,
					unsigned long start_addr);

struct gen_pool {
	spinlock_t lock;	     // serialises chunk addition only
	struct list_head chunks;     // newest first; walked under RCU
	int min_alloc_order;	     // log2 of the allocation unit
	genpool_algo_t algo;	     // placement function
	void *data;		     // its argument
	const char *name;	     // owned by the pool
};

struct gen_pool_chunk {
	struct list_head next_chunk;
	atomic_long_t avail;	     // bytes still free: a hint, not a reservation
	phys_addr_t phys_addr;	     // of start_addr, when the adder gave one
	void *owner;		     // handed back on allocation and free
	unsigned long start_addr;    // first byte
	unsigned long end_addr;	     // last byte (inclusive)
	unsigned long bits[];	     // bit i set when unit i is in use
};

struct genpool_data_align {
	int align; // bytes, a power of two
};

struct genpool_data_fixed {
	unsigned long offset; // byte offset in the chunk
};

__BEGIN_DECLS
struct gen_pool *gen_pool_create(int min_alloc_order, int nid);
int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid,
		       void *owner);
// Every allocation must have been freed.
void gen_pool_destroy(struct gen_pool *pool);
unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner);
void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner);
// All ones when no chunk holds addr.
phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr);
bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size);
void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data),
			     void *data);
size_t gen_pool_avail(struct gen_pool *pool);
size_t gen_pool_size(struct gen_pool *pool);
void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data);

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data);
void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);
void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data);
void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool,
				       unsigned long start_addr);
unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, struct gen_pool *pool,
					     unsigned long start_addr);
unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, struct gen_pool *pool, unsigned long start_addr);

// A pool released with the device's managed resources; an error pointer
// (-EINVAL for a name already used on the device, -ENOMEM) on failure.
struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid, const char *name);
// The device's managed pool of that name (NULL: the unnamed one), or NULL.
struct gen_pool *gen_pool_get(struct device *dev, const char *name);
__END_DECLS

static inline int gen_pool_add_virt(struct gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size,
				    int nid)
{
	return gen_pool_add_owner(pool, addr, phys, size, nid, nullptr);
}

static inline int gen_pool_add(struct gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}

static inline unsigned long gen_pool_alloc_owner(struct gen_pool *pool, size_t size, void **owner)
{
	return gen_pool_alloc_algo_owner(pool, size, pool->algo, pool->data, owner);
}

static inline unsigned long gen_pool_alloc_algo(struct gen_pool *pool, size_t size, genpool_algo_t algo,
						void *data)
{
	return gen_pool_alloc_algo_owner(pool, size, algo, data, nullptr);
}

static inline unsigned long gen_pool_alloc(struct gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->data);
}

static inline void gen_pool_free(struct gen_pool *pool, unsigned long addr, size_t size)
{
	gen_pool_free_owner(pool, addr, size, nullptr);
}
