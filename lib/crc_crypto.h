// The crypto layer's synchronous-hash and notifier interface as the
// switchable CRCs use it. The crypto layer implements these; its own
// header takes this file's place when it arrives.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// A notifier callback's results: handled, or not of interest.
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};

// Crypto-layer events: an algorithm was registered and tested.
#define CRYPTO_MSG_ALG_LOADED 0x00000002

struct crypto_alg {
	char cra_name[128];
	char cra_driver_name[128];
};

struct crypto_shash;

// A hash request: the transform, then the algorithm's private state (for
// the CRCs, the register).
struct shash_desc {
	struct crypto_shash *tfm;
	void *__ctx[] __aligned(8);
};

__BEGIN_DECLS
struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
void crypto_free_shash(struct crypto_shash *tfm);
int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len);
const char *crypto_shash_driver_name(struct crypto_shash *tfm);
int crypto_register_notifier(struct notifier_block *nb);
int crypto_unregister_notifier(struct notifier_block *nb);
__END_DECLS

static inline void *shash_desc_ctx(struct shash_desc *desc)
{
	return desc->__ctx;
}

// A request on the stack with ctxsize bytes of private state.
#define SHASH_DESC_ON_STACK(desc, ctxsize)                                                  \
	alignas(8) unsigned char __##desc##_buf[sizeof(struct shash_desc) + (ctxsize)];      \
	struct shash_desc *desc = reinterpret_cast<struct shash_desc *>(__##desc##_buf)
