// CRC-64: ECMA-182 (0x42F0E1EBA9EA3693) most significant bit first with no
// inversion, and the Rocksoft (NVMe) CRC-64 (0xAD93D23594C93659) least
// significant bit first with inversion in and out. crc64_rocksoft_update
// goes through the crypto layer's "crc64-rocksoft" when an implementation
// is registered and through the table until then.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define CRC64_ROCKSOFT_STRING "crc64-rocksoft"

__BEGIN_DECLS
u64 crc64_be(u64 crc, const void *p, size_t len);
u64 crc64_rocksoft_generic(u64 crc, const void *p, size_t len);
u64 crc64_rocksoft_update(u64 crc, const unsigned char *buffer, size_t len);
u64 crc64_rocksoft(const unsigned char *buffer, size_t len);
// Start-up (a device-level initcall) and shutdown of the crypto-backed
// path; until the first implementation is found the table is used.
int crc64_rocksoft_mod_init(void);
void crc64_rocksoft_mod_fini(void);
__END_DECLS
