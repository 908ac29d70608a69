#include <algorithm>
#include <mutex>
#include <vector>

#include "crypto_double.h"
#include "host_support.h"

#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/jump_label.h>
#include <orvek/workqueue.h>

#include "../../../lib/crc_crypto.h"

namespace {
struct driver {
	std::string name, driver_name;
	int priority;
	std::function<void(void *, const uint8_t *, unsigned)> update;
};
std::recursive_mutex lock;
std::vector<driver> drivers;
std::vector<notifier_block *> notifiers;
int live;
} // namespace

struct crypto_shash {
	driver drv;
};

void host::crypto_register(const std::string &name, const std::string &driver_name, int priority,
			   std::function<void(void *, const uint8_t *, unsigned)> update)
{
	{
		std::lock_guard<std::recursive_mutex> g(lock);
		drivers.push_back({name, driver_name, priority, update});
	}
	crypto_notify(CRYPTO_MSG_ALG_LOADED, name);
}

void host::crypto_reset()
{
	std::lock_guard<std::recursive_mutex> g(lock);
	drivers.clear();
	notifiers.clear();
}

int host::crypto_live_handles()
{
	return live;
}

int host::crypto_notify(unsigned long event, const std::string &name)
{
	crypto_alg alg = {};
	name.copy(alg.cra_name, sizeof(alg.cra_name) - 1);
	std::vector<notifier_block *> nbs;
	{
		std::lock_guard<std::recursive_mutex> g(lock);
		nbs = notifiers;
	}
	int r = 0;
	for (auto *nb : nbs)
		r = nb->notifier_call(nb, event, &alg);
	return r;
}

extern "C" struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32, u32)
{
	std::lock_guard<std::recursive_mutex> g(lock);
	const driver *best = nullptr;
	for (const auto &d : drivers)
		if (d.name == alg_name && (!best || d.priority > best->priority))
			best = &d;
	if (!best)
		return static_cast<crypto_shash *>(ERR_PTR(-ENOENT));
	live++;
	return new crypto_shash{*best};
}

extern "C" void crypto_free_shash(struct crypto_shash *tfm)
{
	if (IS_ERR_OR_NULL(tfm))
		return;
	live--;
	delete tfm;
}

extern "C" int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	desc->tfm->drv.update(shash_desc_ctx(desc), data, len);
	return 0;
}

extern "C" const char *crypto_shash_driver_name(struct crypto_shash *tfm)
{
	return tfm->drv.driver_name.c_str();
}

extern "C" int crypto_register_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::recursive_mutex> g(lock);
	notifiers.push_back(nb);
	return 0;
}

extern "C" int crypto_unregister_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::recursive_mutex> g(lock);
	notifiers.erase(std::remove(notifiers.begin(), notifiers.end(), nb), notifiers.end());
	return 0;
}

// Work runs at once on the caller's thread, so a registration has taken
// effect when it returns.
namespace {
const bool work_inline = (host::run_work_inline(true), true);
} // namespace
