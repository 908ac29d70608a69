// A memory-pool stand-in with a real reserve: elements come from the
// pool's allocation function and, when that fails, from the reserve.
#include <vector>

#include "host_support.h"
#include "mempool_standin.h"

#include <orvek/mempool.h>

struct mempool_s {
	int min_nr;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	void *data;
	std::vector<void *> reserve;
	long outstanding;
};

namespace {
std::vector<mempool_s *> live;
unsigned int fail_countdown;
} // namespace

extern "C" mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	if (fail_countdown && --fail_countdown == 0)
		return nullptr;
	mempool_s *pool = new mempool_s{min_nr, alloc_fn, free_fn, pool_data, {}, 0};
	for (int k = 0; k < min_nr; k++) {
		void *e = alloc_fn(GFP_KERNEL, pool_data);
		if (!e) {
			for (void *r : pool->reserve)
				free_fn(r, pool_data);
			delete pool;
			return nullptr;
		}
		pool->reserve.push_back(e);
	}
	live.push_back(pool);
	return pool;
}

extern "C" void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	void *e = pool->alloc(gfp_mask, pool->data);
	if (!e && !pool->reserve.empty()) {
		e = pool->reserve.back();
		pool->reserve.pop_back();
	}
	if (e)
		pool->outstanding++;
	return e;
}

extern "C" void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	pool->outstanding--;
	if ((int)pool->reserve.size() < pool->min_nr)
		pool->reserve.push_back(element);
	else
		pool->free(element, pool->data);
}

extern "C" void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	for (void *r : pool->reserve)
		pool->free(r, pool->data);
	for (auto it = live.begin(); it != live.end(); ++it) {
		if (*it == pool) {
			live.erase(it);
			break;
		}
	}
	delete pool;
}

size_t mempool_standin::pools_alive()
{
	return live.size();
}

long mempool_standin::outstanding(size_t n)
{
	return live[n]->outstanding;
}

size_t mempool_standin::reserve(size_t n)
{
	return live[n]->reserve.size();
}

void mempool_standin::fail_create_nth(unsigned int n)
{
	fail_countdown = n;
}
