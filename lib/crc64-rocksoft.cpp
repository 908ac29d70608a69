// The Rocksoft CRC-64, computed by the crypto layer's best registered
// "crc64-rocksoft" implementation, or by the table until one exists.
//
// The handle is read under RCU; crc64_rocksoft_mutex serialises its
// replacement, and an old handle is freed only after a grace period. The
// fallback key starts enabled and is disabled once, when the first handle
// is published; a new implementation announced by the crypto layer is
// picked up by the rehash work.
#include <orvek/crc64.h>
#include <orvek/err.h>
#include <orvek/jump_label.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/rcupdate.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/workqueue.h>

#include "crc_crypto.h"

static struct crypto_shash *crc64_rocksoft_tfm; // RCU; written under crc64_rocksoft_mutex
static DEFINE_STATIC_KEY_TRUE(crc64_rocksoft_fallback);
static DEFINE_MUTEX(crc64_rocksoft_mutex);
static struct work_struct crc64_rocksoft_rehash_work;

static void crc64_rocksoft_rehash(struct work_struct *work)
{
	(void)work;
	struct crypto_shash *new_tfm, *old;

	mutex_lock(&crc64_rocksoft_mutex);
	old = rcu_dereference_protected(crc64_rocksoft_tfm, 1);
	new_tfm = crypto_alloc_shash(CRC64_ROCKSOFT_STRING, 0, 0);
	if (IS_ERR(new_tfm)) {
		mutex_unlock(&crc64_rocksoft_mutex);
		return;
	}
	rcu_assign_pointer(crc64_rocksoft_tfm, new_tfm);
	mutex_unlock(&crc64_rocksoft_mutex);

	if (old) {
		synchronize_rcu();
		crypto_free_shash(old);
	} else {
		static_branch_disable(&crc64_rocksoft_fallback);
	}
}

static int crc64_rocksoft_notify(struct notifier_block *, unsigned long val, void *data)
{
	struct crypto_alg *alg = static_cast<struct crypto_alg *>(data);

	if (val != CRYPTO_MSG_ALG_LOADED || strcmp(alg->cra_name, CRC64_ROCKSOFT_STRING))
		return NOTIFY_DONE;

	schedule_work(&crc64_rocksoft_rehash_work);
	return NOTIFY_OK;
}

static struct notifier_block crc64_rocksoft_nb = {crc64_rocksoft_notify, nullptr, 0};

u64 crc64_rocksoft_update(u64 crc, const unsigned char *buffer, size_t len)
{
	SHASH_DESC_ON_STACK(desc, sizeof(u64));

	if (static_branch_unlikely(&crc64_rocksoft_fallback))
		return crc64_rocksoft_generic(crc, buffer, len);

	rcu_read_lock();
	desc->tfm = rcu_dereference(crc64_rocksoft_tfm);
	*static_cast<u64 *>(shash_desc_ctx(desc)) = crc;
	if (crypto_shash_update(desc, buffer, len))
		panic("crc64_rocksoft: crypto update failed");
	rcu_read_unlock();

	return *static_cast<u64 *>(shash_desc_ctx(desc));
}

u64 crc64_rocksoft(const unsigned char *buffer, size_t len)
{
	return crc64_rocksoft_update(0, buffer, len);
}

int crc64_rocksoft_mod_init(void)
{
	INIT_WORK(&crc64_rocksoft_rehash_work, crc64_rocksoft_rehash);
	crypto_register_notifier(&crc64_rocksoft_nb);
	crc64_rocksoft_rehash(&crc64_rocksoft_rehash_work);
	return 0;
}

void crc64_rocksoft_mod_fini(void)
{
	crypto_unregister_notifier(&crc64_rocksoft_nb);
	cancel_work_sync(&crc64_rocksoft_rehash_work);
	crypto_free_shash(rcu_dereference_protected(crc64_rocksoft_tfm, 1));
	crc64_rocksoft_tfm = nullptr;
}

// "crc64_rocksoft.transform" (0444): the implementation in use.
static int crc64_rocksoft_transform_show(char *buffer, const struct kernel_param *)
{
	if (static_branch_unlikely(&crc64_rocksoft_fallback))
		return sprintf(buffer, "fallback\n");

	rcu_read_lock();
	int len = sprintf(buffer, "%s\n", crypto_shash_driver_name(rcu_dereference(crc64_rocksoft_tfm)));
	rcu_read_unlock();
	return len;
}

static const struct kernel_param_ops crc64_rocksoft_transform_ops = {0, nullptr, crc64_rocksoft_transform_show, nullptr};

extern const struct kernel_param __param_crc64_rocksoft_transform;
const struct kernel_param __param_crc64_rocksoft_transform = {
	"crc64_rocksoft.transform", nullptr, &crc64_rocksoft_transform_ops, 0444, -1, 0, nullptr,
};
