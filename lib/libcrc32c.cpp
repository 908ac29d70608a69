// CRC-32C through the crypto layer. The handle is allocated once at start
// and used without locking afterwards.
#include <orvek/crc32c.h>
#include <orvek/err.h>
#include <orvek/panic.h>

#include "crc_crypto.h"

static struct crypto_shash *tfm;

u32 crc32c(u32 crc, const void *address, unsigned int length)
{
	SHASH_DESC_ON_STACK(desc, sizeof(u32));

	desc->tfm = tfm;
	*static_cast<u32 *>(shash_desc_ctx(desc)) = crc;
	if (crypto_shash_update(desc, static_cast<const u8 *>(address), length))
		panic("crc32c: crypto update failed");
	return *static_cast<u32 *>(shash_desc_ctx(desc));
}

const char *crc32c_impl(void)
{
	return crypto_shash_driver_name(tfm);
}

int libcrc32c_mod_init(void)
{
	tfm = crypto_alloc_shash("crc32c", 0, 0);
	return PTR_ERR_OR_ZERO(tfm);
}

void libcrc32c_mod_fini(void)
{
	crypto_free_shash(tfm);
}
