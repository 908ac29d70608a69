// Host stand-in for memory pools, with a real reserve: elements come from
// the pool's allocation function and, when that fails, from the reserve.
// Creating a pool takes part in the shared allocation-failure injection.
// Weak, so that a test linking the real pools gets those. Test-only.
#include <atomic>
#include <vector>

#include "host_support.h"

#include <orvek/mempool.h>

// The pool descriptor is the kernel's; the stand-in keeps its reserve in a
// derived object so the element stack needs no kernel lock or wait queue.
struct host_pool : mempool_s {
	std::vector<void *> reserve;
	long outstanding;
};

static host_pool *sp(mempool_t *pool)
{
	return static_cast<host_pool *>(pool);
}

namespace {
std::vector<host_pool *> live;
unsigned int fail_countdown;
std::atomic<long> live_elements{0};
} // namespace

extern "C" __attribute__((weak)) mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	if (fail_countdown && --fail_countdown == 0)
		return nullptr;
	if (host::should_fail_alloc())
		return nullptr;
	host_pool *pool = new host_pool();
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

extern "C" __attribute__((weak)) void *mempool_alloc(mempool_t *p, gfp_t gfp_mask)
{
	host_pool *pool = sp(p);
	void *e = pool->alloc(gfp_mask, pool->pool_data);
	if (!e && !pool->reserve.empty()) {
		e = pool->reserve.back();
		pool->reserve.pop_back();
	}
	if (e) {
		pool->outstanding++;
		live_elements++;
	}
	return e;
}

extern "C" __attribute__((weak)) void mempool_free(void *element, mempool_t *p)
{
	host_pool *pool = sp(p);
	if (!element)
		return;
	pool->outstanding--;
	live_elements--;
	if ((int)pool->reserve.size() < pool->min_nr)
		pool->reserve.push_back(element);
	else
		pool->free(element, pool->pool_data);
}

extern "C" __attribute__((weak)) void mempool_destroy(mempool_t *p)
{
	if (!p)
		return;
	host_pool *pool = sp(p);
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

size_t host::mempool_pools_alive()
{
	return live.size();
}

long host::mempool_outstanding(size_t n)
{
	return live[n]->outstanding;
}

size_t host::mempool_reserve(size_t n)
{
	return live[n]->reserve.size();
}

void host::mempool_fail_create_nth(unsigned int n)
{
	fail_countdown = n;
}

long host::mempool_live_elements()
{
	return live_elements;
}
