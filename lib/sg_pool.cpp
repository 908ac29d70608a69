// Chained scatterlist tables whose arrays come from five pools of 8 to 128
// entries ("sgpool-8" to "sgpool-128"), each with a reserve of two arrays,
// so that the I/O path never waits for memory. The pools exist from
// start-up for the life of the system.
#define pr_fmt(fmt) "SG_POOL: " fmt

#include <orvek/bitops.h>
#include <orvek/errno.h>
#include <orvek/mempool.h>
#include <orvek/printk.h>
#include <orvek/scatterlist.h>
#include <orvek/slab.h>

namespace {

struct sg_pool {
	size_t size; // entries per array
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

constinit struct sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{8, "sgpool-8", nullptr, nullptr},
	{16, "sgpool-16", nullptr, nullptr},
	{32, "sgpool-32", nullptr, nullptr},
	{64, "sgpool-64", nullptr, nullptr},
	{128, "sgpool-128", nullptr, nullptr},
};

// 1-8 entries: 0; 9-16: 1; 17-32: 2; 33-64: 3; 65-128: 4.
unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	return (unsigned int)fls(nents - 1) - 3;
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp_mask);
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

void *pool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

void pool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((struct kmem_cache *)pool_data, element);
}

void sg_pools_destroy(void)
{
	for (struct sg_pool &sgp : sg_pools) {
		if (sgp.pool)
			mempool_destroy(sgp.pool);
		if (sgp.slab)
			kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

} // namespace

void sg_free_table_chained(struct sg_table *table, unsigned int nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free, table->orig_nents);
}

// The caller's first chunk (already in table->sgl) is used as is when it
// holds every entry.
int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned int nents_first_chunk)
{
	BUG_ON(nents <= 0);

	if (first_chunk && nents_first_chunk) {
		if ((unsigned int)nents <= nents_first_chunk) {
			table->nents = table->orig_nents = (unsigned int)nents;
			sg_init_table(table->sgl, (unsigned int)nents);
			return 0;
		}
	}
	// A one-entry chunk cannot hold data and a link.
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}
	int ret = __sg_alloc_table(table, (unsigned int)nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk,
				   GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

int sg_pool_init(void)
{
	for (struct sg_pool &sgp : sg_pools) {
		unsigned int size = (unsigned int)(sgp.size * sizeof(struct scatterlist));

		sgp.slab = kmem_cache_create(sgp.name, size, 0, SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			pr_err("can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		sgp.pool = mempool_create(SG_MEMPOOL_SIZE, pool_alloc_slab, pool_free_slab, sgp.slab);
		if (!sgp.pool) {
			pr_err("can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	sg_pools_destroy();
	return -ENOMEM;
}
