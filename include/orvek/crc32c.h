// CRC-32C through the crypto layer's "crc32c", so that a processor's
// faster implementation is used when one is registered. The result equals
// __crc32c_le: no inversion in or out.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
u32 crc32c(u32 crc, const void *address, unsigned int length);
// The driver name of the "crc32c" implementation in use.
const char *crc32c_impl(void);

// Start-up (a device-level initcall) and shutdown: take and release the
// crypto handle. crc32c may be called only in between.
int libcrc32c_mod_init(void);
void libcrc32c_mod_fini(void);
__END_DECLS
