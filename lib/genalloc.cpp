// General-purpose allocator pools.
//
// Each chunk carries a bitmap with one bit per unit. An allocation asks the
// placement function for a free run, then claims it word by word with
// compare-and-exchange; when another allocator got a bit first, the words
// claimed so far are given back and the search repeats. Chunks are
// published with an RCU list insertion and never removed while the pool is
// in use, so the lock-free walks need only the RCU read lock.
#include <arch/processor.h>
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/devres.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/genalloc.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/string.h>

namespace {

inline size_t chunk_size(const struct gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

// Sets mask in *addr unless any of its bits is already set.
int set_bits_ll(unsigned long *addr, unsigned long mask_to_set)
{
	unsigned long val = READ_ONCE(*addr);

	do {
		if (val & mask_to_set)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val | mask_to_set));
	return 0;
}

// Clears mask in *addr unless any of its bits is already clear.
int clear_bits_ll(unsigned long *addr, unsigned long mask_to_clear)
{
	unsigned long val = READ_ONCE(*addr);

	do {
		if ((val & mask_to_clear) != mask_to_clear)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val & ~mask_to_clear));
	return 0;
}

// Sets nr bits from start, word by word; returns the bits not set (0 on
// success). The bits set so far form a prefix of the run.
unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_set) {
		if (set_bits_ll(p, mask_to_set))
			return nr;
		nr -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		if (set_bits_ll(p, mask_to_set))
			return nr;
	}
	return 0;
}

unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_clear) {
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
		nr -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
	}
	return 0;
}

// The chunk list under RCU: a chunk is complete before the release store
// that links it.
void list_add_rcu_head(struct list_head *entry, struct list_head *head)
{
	struct list_head *next = head->next;

	entry->next = next;
	entry->prev = head;
	rcu_assign_pointer(head->next, entry);
	next->prev = entry;
}

#define for_each_chunk_rcu(chunk, pool)                                                                 \
	for (struct list_head *__p = rcu_dereference((pool)->chunks.next);                              \
	     __p != &(pool)->chunks && ((chunk) = list_entry(__p, struct gen_pool_chunk, next_chunk), true); \
	     __p = rcu_dereference(__p->next))

inline unsigned long units(size_t size, int order)
{
	return (size + (1UL << order) - 1) >> order;
}

} // namespace

extern "C" {

struct gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	struct gen_pool *pool = (struct gen_pool *)__kmalloc_node(sizeof(*pool), GFP_KERNEL, nid);

	if (pool) {
		spin_lock_init(&pool->lock);
		INIT_LIST_HEAD(&pool->chunks);
		pool->min_alloc_order = min_alloc_order;
		pool->algo = gen_pool_first_fit;
		pool->data = nullptr;
		pool->name = nullptr;
	}
	return pool;
}

int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid,
		       void *owner)
{
	unsigned long nbits = size >> pool->min_alloc_order;
	unsigned long nbytes = sizeof(struct gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	struct gen_pool_chunk *chunk = (struct gen_pool_chunk *)vzalloc_node(nbytes, nid);

	if (unlikely(!chunk))
		return -ENOMEM;
	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, (long)size);

	spin_lock(&pool->lock);
	list_add_rcu_head(&chunk->next_chunk, &pool->chunks);
	spin_unlock(&pool->lock);
	return 0;
}

void gen_pool_destroy(struct gen_pool *pool)
{
	struct list_head *_chunk, *_next_chunk;
	int order = pool->min_alloc_order;

	list_for_each_safe(_chunk, _next_chunk, &pool->chunks) {
		struct gen_pool_chunk *chunk = list_entry(_chunk, struct gen_pool_chunk, next_chunk);
		unsigned long end_bit = chunk_size(chunk) >> order;

		list_del(&chunk->next_chunk);
		// Outstanding allocations would point into freed memory.
		BUG_ON(find_first_bit(chunk->bits, end_bit) < end_bit);
		vfree(chunk);
	}
	kfree_const(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner)
{
	struct gen_pool_chunk *chunk;
	unsigned long addr = 0;
	int order = pool->min_alloc_order;

	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;
	unsigned long nbits = units(size, order);
	if (nbits > UINT_MAX)
		return 0;

	rcu_read_guard rcu;
	for_each_chunk_rcu(chunk, pool) {
		// avail is a hint: a chunk that cannot hold size is not searched.
		if (size > (size_t)atomic_long_read(&chunk->avail))
			continue;

		unsigned long start_bit = 0, end_bit = chunk_size(chunk) >> order;
	retry:
		start_bit = algo(chunk->bits, end_bit, start_bit, (unsigned int)nbits, data, pool, chunk->start_addr);
		if (start_bit >= end_bit)
			continue;
		unsigned long remain = bitmap_set_ll(chunk->bits, start_bit, nbits);
		if (remain) {
			// Lost a word to another allocator: give back what was
			// claimed and search again.
			remain = bitmap_clear_ll(chunk->bits, start_bit, nbits - remain);
			BUG_ON(remain);
			goto retry;
		}

		addr = chunk->start_addr + (start_bit << order);
		atomic_long_sub((long)(nbits << order), &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	return addr;
}

void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	struct gen_pool_chunk *chunk;
	int order = pool->min_alloc_order;
	unsigned long nbits = units(size, order);

	if (owner)
		*owner = nullptr;

	{
		rcu_read_guard rcu;
		for_each_chunk_rcu(chunk, pool) {
			if (addr < chunk->start_addr || addr > chunk->end_addr)
				continue;
			BUG_ON(addr + size - 1 > chunk->end_addr);
			unsigned long start_bit = (addr - chunk->start_addr) >> order;
			unsigned long remain = bitmap_clear_ll(chunk->bits, start_bit, nbits);
			// A bit that was not set: a double free or a wrong size.
			BUG_ON(remain);
			atomic_long_add((long)(nbits << order), &chunk->avail);
			if (owner)
				*owner = chunk->owner;
			return;
		}
	}
	BUG();
}

phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr)
{
	struct gen_pool_chunk *chunk;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr)
			return chunk->phys_addr + (addr - chunk->start_addr);
	}
	return (phys_addr_t)-1;
}

bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size)
{
	struct gen_pool_chunk *chunk;
	unsigned long end = start + size - 1;
	rcu_read_guard rcu;

	if (!size || end < start)
		return false;
	for_each_chunk_rcu(chunk, pool) {
		if (start >= chunk->start_addr && end <= chunk->end_addr)
			return true;
	}
	return false;
}

void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data), void *data)
{
	struct gen_pool_chunk *chunk;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		func(pool, chunk, data);
}

size_t gen_pool_avail(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t avail = 0;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		avail += atomic_long_read(&chunk->avail);
	return avail;
}

size_t gen_pool_size(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t size = 0;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		size += chunk_size(chunk);
	return size;
}

void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	rcu_read_guard rcu;

	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = data;
}

void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_alloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};

	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);

	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};

	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr)
{
	(void)data;
	(void)pool;
	(void)start_addr;
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}

// The byte address, not the bit index, must be aligned, also when the
// chunk itself starts off alignment: the offset corrects for the start.
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	struct genpool_data_align *alignment = (struct genpool_data_align *)data;
	int order = pool->min_alloc_order;
	unsigned long align = alignment->align > 0 ? (unsigned long)alignment->align : 1;
	unsigned long align_mask = ((align + (1UL << order) - 1) >> order) - 1;
	unsigned long align_off = (start_addr & (align - 1)) >> order;

	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, struct gen_pool *pool,
					     unsigned long start_addr)
{
	(void)data;
	(void)pool;
	(void)start_addr;
	unsigned long align_mask = nr > 1 ? (1UL << (64 - __builtin_clzl((unsigned long)nr - 1))) - 1 : 0;

	return bitmap_find_next_zero_area(map, size, start, nr, align_mask);
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	struct genpool_data_fixed *fixed_data = (struct genpool_data_fixed *)data;
	int order = pool->min_alloc_order;
	unsigned long offset_bit = fixed_data->offset >> order;

	(void)start_addr;
	if (WARN_ON(fixed_data->offset & ((1UL << order) - 1)))
		return size;
	unsigned long start_bit = bitmap_find_next_zero_area(map, size, start + offset_bit, nr, 0);
	return start_bit == offset_bit ? start_bit : size;
}

// The shortest free run that holds nr bits; the earliest on ties.
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, struct gen_pool *pool, unsigned long start_addr)
{
	unsigned long start_bit = size, len = size + 1;

	(void)data;
	(void)pool;
	(void)start_addr;
	unsigned long index = bitmap_find_next_zero_area(map, size, start, nr, 0);
	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);

		if (next_bit - index < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area(map, size, next_bit + 1, nr, 0);
	}
	return start_bit;
}

} // extern "C"

// ---- Device-managed pools. ----

static void devm_gen_pool_release(struct device *dev, void *res)
{
	(void)dev;
	gen_pool_destroy(*(struct gen_pool **)res);
}

// A NULL name matches only a pool without a name.
static int devm_gen_pool_match(struct device *dev, void *res, void *data)
{
	struct gen_pool **p = (struct gen_pool **)res;
	const char *name = (const char *)data;

	(void)dev;
	if (!name && !(*p)->name)
		return 1;
	if (!name || !(*p)->name)
		return 0;
	return !strcmp(name, (*p)->name);
}

extern "C" {

struct gen_pool *gen_pool_get(struct device *dev, const char *name)
{
	struct gen_pool **p = (struct gen_pool **)devres_find(dev, devm_gen_pool_release, devm_gen_pool_match,
							       (void *)name);

	return p ? *p : nullptr;
}

struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid, const char *name)
{
	struct gen_pool **ptr, *pool;
	const char *pool_name = nullptr;

	// A pool must be uniquely named on its device.
	if (gen_pool_get(dev, name))
		return (struct gen_pool *)ERR_PTR(-EINVAL);

	if (name) {
		pool_name = kstrdup_const(name, GFP_KERNEL);
		if (!pool_name)
			return (struct gen_pool *)ERR_PTR(-ENOMEM);
	}

	ptr = (struct gen_pool **)__devres_alloc_node(devm_gen_pool_release, sizeof(*ptr), GFP_KERNEL, -1,
						      "devm_gen_pool_release");
	if (!ptr)
		goto free_pool_name;

	pool = gen_pool_create(min_alloc_order, nid);
	if (!pool)
		goto free_devres;

	*ptr = pool;
	pool->name = pool_name;
	devres_add(dev, ptr);
	return pool;

free_devres:
	devres_free(ptr);
free_pool_name:
	kfree_const(pool_name);
	return (struct gen_pool *)ERR_PTR(-ENOMEM);
}

} // extern "C"
