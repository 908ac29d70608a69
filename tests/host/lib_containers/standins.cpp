// Test-only stand-ins for the allocator, user-copy and device-model
// services the container code calls and the shared host stand-in does not
// provide.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "containers_support.h"
#include "host_support.h"

#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/slab.h>

namespace {
std::atomic<const char *> user_fault{nullptr};
std::atomic<unsigned long> devres_countdown{0};
std::atomic<long> live_pool_elements{0};

bool devres_should_fail()
{
	unsigned long n = devres_countdown.load();
	while (n) {
		if (devres_countdown.compare_exchange_weak(n, n - 1))
			return n == 1;
	}
	return false;
}

// Bytes of [addr, addr + n) before the fault address.
unsigned long user_reachable(const void *addr, unsigned long n)
{
	const char *f = user_fault.load();
	const char *a = (const char *)addr;
	if (!f || f >= a + n)
		return n;
	return f <= a ? 0 : (unsigned long)(f - a);
}
} // namespace

void ctest::set_user_fault(const void *addr)
{
	user_fault = (const char *)addr;
}

void ctest::devres_fail_nth(unsigned long n)
{
	devres_countdown = n;
}

long ctest::mempool_live_elements()
{
	return live_pool_elements.load();
}

// ---- user memory ----

extern "C" void __check_object_size(const void *, unsigned long, bool) {}

extern "C" unsigned long _copy_from_user(void *to, const void *from, unsigned long n)
{
	unsigned long ok = user_reachable(from, n);
	memcpy(to, from, ok);
	memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

extern "C" unsigned long _copy_to_user(void *to, const void *from, unsigned long n)
{
	unsigned long ok = user_reachable(to, n);
	memcpy(to, from, ok);
	return n - ok;
}

extern "C" void *memdup_user_nul(const void *src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (_copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = 0;
	return p;
}

// ---- allocators ----

extern "C" void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}

extern "C" void *vzalloc_node(unsigned long size, int node)
{
	(void)node;
	return kmalloc(size, GFP_KERNEL | __GFP_ZERO);
}

extern "C" void vfree(const void *p)
{
	kfree(p);
}

extern "C" const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

extern "C" void kfree_const(const void *p)
{
	kfree(p);
}

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool_s {
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	void *data;
};

extern "C" struct mempool_s *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					    void *pool_data)
{
	(void)min_nr;
	if (host::should_fail_alloc())
		return nullptr;
	return new mempool_s{alloc_fn, free_fn, pool_data};
}

extern "C" void *mempool_alloc(struct mempool_s *pool, gfp_t gfp_mask)
{
	void *p = pool->alloc(gfp_mask, pool->data);
	if (p)
		live_pool_elements++;
	return p;
}

extern "C" void mempool_free(void *element, struct mempool_s *pool)
{
	if (!element)
		return;
	live_pool_elements--;
	pool->free(element, pool->data);
}

extern "C" void mempool_destroy(struct mempool_s *pool)
{
	delete pool;
}

// ---- device-managed resources ----

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

struct devres {
	dr_release_t release;
	const char *name;
	alignas(16) unsigned char payload[];
};

struct device {
	std::vector<std::function<void()>> actions;
	std::vector<devres *> resources;
};

static devres *to_devres(void *payload)
{
	return (devres *)((char *)payload - offsetof(devres, payload));
}

struct device *ctest::new_device()
{
	return new device;
}

void ctest::release_device(struct device *dev)
{
	for (auto it = dev->actions.rbegin(); it != dev->actions.rend(); ++it)
		(*it)();
	delete dev;
}

extern "C" int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	if (devres_should_fail())
		return -ENOMEM;
	dev->actions.push_back([=] { action(data); });
	return 0;
}

extern "C" void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	(void)gfp;
	(void)nid;
	if (devres_should_fail())
		return nullptr;
	devres *dr = (devres *)calloc(1, sizeof(devres) + size);
	dr->release = release;
	dr->name = name;
	return dr->payload;
}

extern "C" void devres_free(void *res)
{
	if (res)
		free(to_devres(res));
}

extern "C" void devres_add(struct device *dev, void *res)
{
	devres *dr = to_devres(res);
	dev->resources.push_back(dr);
	dev->actions.push_back([dev, dr] {
		dr->release(dev, dr->payload);
		for (auto it = dev->resources.begin(); it != dev->resources.end(); ++it)
			if (*it == dr) {
				dev->resources.erase(it);
				break;
			}
		free(dr);
	});
}

extern "C" void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	for (auto it = dev->resources.rbegin(); it != dev->resources.rend(); ++it) {
		devres *dr = *it;
		if (dr->release != release)
			continue;
		if (match && !match(dev, dr->payload, match_data))
			continue;
		return dr->payload;
	}
	return nullptr;
}

