// DMA pools: small blocks of coherent DMA memory. Each backing allocation
// keeps a free chain inside its free blocks (the first int of a free block
// holds the offset of the next one); blocks never straddle a multiple of
// the pool's boundary.
//
// Context: dma_pool_alloc and dma_pool_free take the pool lock with
// interrupts saved, so blocks may be freed in interrupt context; creation
// and destruction sleep (pools_reg_lock, pools_lock).
#include <orvek/devres.h>
#include <orvek/dma-mapping.h>
#include <orvek/dmapool.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

struct dma_page {
	struct list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use;
	unsigned int offset; // first free block; >= allocation when full
};

static DEFINE_MUTEX(pools_reg_lock); // creation and destruction against the "pools" file
static DEFINE_MUTEX(pools_lock);
static LIST_HEAD(dma_pools_all);     // guarded by pools_lock

struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				 size_t boundary)
{
	if (align == 0)
		align = 1;
	else if (align & (align - 1))
		return nullptr;
	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;
	size = ALIGN(size, align);
	size_t allocation = max_t(size_t, size, 4096);

	if (!boundary)
		boundary = allocation;
	else if (boundary < size || (boundary & (boundary - 1)))
		return nullptr;
	// A boundary beyond the allocation would let the last block of an
	// allocation run past its end: the allocation end is a boundary too.
	boundary = min(boundary, allocation);

	auto *pool = static_cast<struct dma_pool *>(kzalloc(sizeof(struct dma_pool), GFP_KERNEL));
	if (!pool)
		return nullptr;
	strscpy(pool->name, name, sizeof(pool->name));
	pool->dev = dev;
	INIT_LIST_HEAD(&pool->page_list);
	spin_lock_init(&pool->lock);
	pool->size = size;
	pool->boundary = boundary;
	pool->allocation = allocation;
	INIT_LIST_HEAD(&pool->pools);

	// The device's "pools" attribute comes with the device model.
	mutex_lock(&pools_reg_lock);
	mutex_lock(&pools_lock);
	list_add(&pool->pools, &dma_pools_all);
	mutex_unlock(&pools_lock);
	mutex_unlock(&pools_reg_lock);
	return pool;
}

// Builds the free chain: blocks back to back, skipping to the next
// boundary when a block would cross it.
static void pool_initialise_page(struct dma_pool *pool, struct dma_page *page)
{
	size_t offset = 0, next_boundary = pool->boundary;

	do {
		size_t next = offset + pool->size;
		if (unlikely(next + pool->size > next_boundary)) {
			next = next_boundary;
			next_boundary += pool->boundary;
		}
		*(int *)((char *)page->vaddr + offset) = (int)next;
		offset = next;
	} while (offset < pool->allocation);
}

static struct dma_page *pool_alloc_page(struct dma_pool *pool, gfp_t mem_flags)
{
	auto *page = static_cast<struct dma_page *>(kmalloc(sizeof(struct dma_page), mem_flags & ~__GFP_ZERO));
	if (!page)
		return nullptr;
	page->vaddr = dma_alloc_coherent(pool->dev, pool->allocation, &page->dma, mem_flags & ~__GFP_ZERO);
	if (!page->vaddr) {
		kfree(page);
		return nullptr;
	}
	pool_initialise_page(pool, page);
	page->in_use = 0;
	page->offset = 0;
	return page;
}

static void pool_free_page(struct dma_pool *pool, struct dma_page *page)
{
	dma_free_coherent(pool->dev, pool->allocation, page->vaddr, page->dma);
	list_del(&page->page_list);
	kfree(page);
}

void *dma_pool_alloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	unsigned long flags;
	struct dma_page *page;

	spin_lock_irqsave(&pool->lock, flags);
	list_for_each_entry(page, &pool->page_list, page_list) {
		if (page->offset < pool->allocation)
			goto ready;
	}
	spin_unlock_irqrestore(&pool->lock, flags);

	page = pool_alloc_page(pool, mem_flags);
	if (!page)
		return nullptr;
	spin_lock_irqsave(&pool->lock, flags);
	list_add(&page->page_list, &pool->page_list);
ready: {
	page->in_use++;
	unsigned int offset = page->offset;
	page->offset = (unsigned int)*(int *)((char *)page->vaddr + offset);
	void *retval = (char *)page->vaddr + offset;
	*handle = page->dma + offset;
	spin_unlock_irqrestore(&pool->lock, flags);

	if (mem_flags & __GFP_ZERO)
		memset(retval, 0, pool->size);
	return retval;
}
}

static struct dma_page *pool_find_page(struct dma_pool *pool, dma_addr_t dma)
{
	struct dma_page *page;

	list_for_each_entry(page, &pool->page_list, page_list) {
		if (dma < page->dma)
			continue;
		if (dma - page->dma < pool->allocation)
			return page;
	}
	return nullptr;
}

// Whether offset is where the free chain places a block.
static bool pool_block_start(const struct dma_pool *pool, size_t offset)
{
	size_t in_segment = offset % pool->boundary;

	return in_segment % pool->size == 0 && in_segment + pool->size <= pool->boundary &&
	       offset + pool->size <= pool->allocation;
}

static void pool_bad_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	if (pool->dev)
		dev_err(pool->dev, "%s %s, %p/%pad (bad dma)\n", "dma_pool_free", pool->name, vaddr, &dma);
	else
		pr_err("%s %s, %p/%pad (bad dma)\n", "dma_pool_free", pool->name, vaddr, &dma);
}

void dma_pool_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	unsigned long flags;

	spin_lock_irqsave(&pool->lock, flags);
	struct dma_page *page = pool_find_page(pool, dma);
	if (!page) {
		spin_unlock_irqrestore(&pool->lock, flags);
		pool_bad_free(pool, vaddr, dma);
		return;
	}

	// The free link is written through vaddr: it must be the block the
	// device address names, and the page must have blocks out. A wrong or
	// repeated free would otherwise corrupt the chain and later hand one
	// block out twice.
	size_t offset = (size_t)(dma - page->dma);
	if (vaddr != (char *)page->vaddr + offset || !pool_block_start(pool, offset) || !page->in_use) {
		spin_unlock_irqrestore(&pool->lock, flags);
		pool_bad_free(pool, vaddr, dma);
		return;
	}

	page->in_use--;
	*(int *)vaddr = (int)page->offset;
	page->offset = (unsigned int)offset;
	spin_unlock_irqrestore(&pool->lock, flags);
}

void dma_pool_destroy(struct dma_pool *pool)
{
	if (unlikely(!pool))
		return;

	mutex_lock(&pools_reg_lock);
	mutex_lock(&pools_lock);
	list_del(&pool->pools);
	mutex_unlock(&pools_lock);
	mutex_unlock(&pools_reg_lock);

	struct dma_page *page, *tmp;
	list_for_each_entry_safe(page, tmp, &pool->page_list, page_list) {
		if (page->in_use) {
			if (pool->dev)
				dev_err(pool->dev, "%s %s, %p busy\n", __func__, pool->name, page->vaddr);
			else
				pr_err("%s %s, %p busy\n", __func__, pool->name, page->vaddr);
			// Leaks the memory: the device may still use it.
			list_del(&page->page_list);
			kfree(page);
		} else {
			pool_free_page(pool, page);
		}
	}
	kfree(pool);
}

long pools_show(struct device *dev, char *buf)
{
	const size_t size = 4096;
	long len = scnprintf(buf, size, "poolinfo - 0.1\n");
	struct dma_pool *pool;

	mutex_lock(&pools_lock);
	list_for_each_entry(pool, &dma_pools_all, pools) {
		if (pool->dev != dev)
			continue;
		unsigned int pages = 0, blocks = 0;
		struct dma_page *page;
		unsigned long flags;

		spin_lock_irqsave(&pool->lock, flags);
		list_for_each_entry(page, &pool->page_list, page_list) {
			pages++;
			blocks += page->in_use;
		}
		spin_unlock_irqrestore(&pool->lock, flags);

		len += scnprintf(buf + len, size - len, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				 (size_t)pages * (pool->allocation / pool->size), pool->size, pages);
	}
	mutex_unlock(&pools_lock);
	return len;
}
