// The T10 DIF CRC, computed by the crypto layer's best registered
// "crct10dif" implementation, or by the table routine until one exists.
//
// The handle is read under RCU; crc_t10dif_mutex serialises its
// replacement, and an old handle is freed only after a grace period. The
// fallback key starts enabled and is disabled once, when the first handle
// is published; a new implementation announced by the crypto layer is
// picked up by the rehash work.
#include <orvek/crc-t10dif.h>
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

static struct crypto_shash *crct10dif_tfm; // RCU; written under crc_t10dif_mutex
static DEFINE_STATIC_KEY_TRUE(crct10dif_fallback);
static DEFINE_MUTEX(crc_t10dif_mutex);
static struct work_struct crct10dif_rehash_work;

static void crc_t10dif_rehash(struct work_struct *work)
{
	(void)work;
	struct crypto_shash *new_tfm, *old;

	mutex_lock(&crc_t10dif_mutex);
	old = rcu_dereference_protected(crct10dif_tfm, 1);
	new_tfm = crypto_alloc_shash(CRC_T10DIF_STRING, 0, 0);
	if (IS_ERR(new_tfm)) {
		mutex_unlock(&crc_t10dif_mutex);
		return;
	}
	rcu_assign_pointer(crct10dif_tfm, new_tfm);
	mutex_unlock(&crc_t10dif_mutex);

	if (old) {
		synchronize_rcu();
		crypto_free_shash(old);
	} else {
		static_branch_disable(&crct10dif_fallback);
	}
}

static int crc_t10dif_notify(struct notifier_block *, unsigned long val, void *data)
{
	struct crypto_alg *alg = static_cast<struct crypto_alg *>(data);

	if (val != CRYPTO_MSG_ALG_LOADED || strcmp(alg->cra_name, CRC_T10DIF_STRING))
		return NOTIFY_DONE;

	schedule_work(&crct10dif_rehash_work);
	return NOTIFY_OK;
}

static struct notifier_block crc_t10dif_nb = {crc_t10dif_notify, nullptr, 0};

u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len)
{
	SHASH_DESC_ON_STACK(desc, sizeof(u16));

	if (static_branch_unlikely(&crct10dif_fallback))
		return crc_t10dif_generic(crc, buffer, len);

	rcu_read_lock();
	desc->tfm = rcu_dereference(crct10dif_tfm);
	*static_cast<u16 *>(shash_desc_ctx(desc)) = crc;
	if (crypto_shash_update(desc, buffer, len))
		panic("crc_t10dif: crypto update failed");
	rcu_read_unlock();

	return *static_cast<u16 *>(shash_desc_ctx(desc));
}

u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}

int crc_t10dif_mod_init(void)
{
	INIT_WORK(&crct10dif_rehash_work, crc_t10dif_rehash);
	crypto_register_notifier(&crc_t10dif_nb);
	crc_t10dif_rehash(&crct10dif_rehash_work);
	return 0;
}

void crc_t10dif_mod_fini(void)
{
	crypto_unregister_notifier(&crc_t10dif_nb);
	cancel_work_sync(&crct10dif_rehash_work);
	crypto_free_shash(rcu_dereference_protected(crct10dif_tfm, 1));
	crct10dif_tfm = nullptr;
}

// "crc_t10dif.transform" (0444): the implementation in use.
static int crc_t10dif_transform_show(char *buffer, const struct kernel_param *)
{
	if (static_branch_unlikely(&crct10dif_fallback))
		return sprintf(buffer, "fallback\n");

	rcu_read_lock();
	int len = sprintf(buffer, "%s\n", crypto_shash_driver_name(rcu_dereference(crct10dif_tfm)));
	rcu_read_unlock();
	return len;
}

static const struct kernel_param_ops crc_t10dif_transform_ops = {0, nullptr, crc_t10dif_transform_show, nullptr};

extern const struct kernel_param __param_crc_t10dif_transform;
const struct kernel_param __param_crc_t10dif_transform = {
	"crc_t10dif.transform", nullptr, &crc_t10dif_transform_ops, 0444, -1, 0, nullptr,
};
