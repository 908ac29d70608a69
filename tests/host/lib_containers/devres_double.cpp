// Test-only stand-ins for the user-copy and device-model services the
// container code calls and the shared host stand-in does not provide.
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

// ---- user memory ----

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

