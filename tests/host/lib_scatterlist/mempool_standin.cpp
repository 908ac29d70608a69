// A memory-pool stand-in with a real reserve: elements come from the
// pool's allocation function and, when that fails, from the reserve.
#include <vector>

#include "host_support.h"
#include "mempool_standin.h"

#include <orvek/mempool.h>

// The pool descriptor is the kernel's; the stand-in keeps its reserve in a
// derived object so the element stack needs no kernel lock or wait queue.
struct standin_pool : mempool_s {
	std::vector<void *> reserve;
	long outstanding;
};

static standin_pool *sp(mempool_t *pool)
{
	return static_cast<standin_pool *>(pool);
}

namespace {
std::vector<standin_pool *> live;
unsigned int fail_countdown;
} // namespace

extern "C" mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	if (fail_countdown && --fail_countdown == 0)
		return nullptr;
	standin_pool *pool = new standin_pool();
	pool->min_nr = min_nr;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	pool->pool_data = pool_data;
	pool->outstanding = 0;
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

extern "C" void *mempool_alloc(mempool_t *p, gfp_t gfp_mask)
{
	standin_pool *pool = sp(p);
	void *e = pool->alloc(gfp_mask, pool->pool_data);
	if (!e && !pool->reserve.empty()) {
		e = pool->reserve.back();
		pool->reserve.pop_back();
	}
	if (e)
		pool->outstanding++;
	return e;
}

extern "C" void mempool_free(void *element, mempool_t *p)
{
	standin_pool *pool = sp(p);
	if (!element)
		return;
	pool->outstanding--;
	if ((int)pool->reserve.size() < pool->min_nr)
		pool->reserve.push_back(element);
	else
		pool->free(element, pool->pool_data);
}

extern "C" void mempool_destroy(mempool_t *p)
{
	if (!p)
		return;
	standin_pool *pool = sp(p);
	for (void *r : pool->reserve)
		pool->free(r, pool->pool_data);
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
