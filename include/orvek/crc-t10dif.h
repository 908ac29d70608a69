// The T10 DIF CRC-16 (polynomial 0x8BB7, most significant bit first, no
// inversion). crc_t10dif_update goes through the crypto layer's
// "crct10dif" when an implementation is registered, and through the table
// routine crc_t10dif_generic until then.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define CRC_T10DIF_DIGEST_SIZE 2
#define CRC_T10DIF_BLOCK_SIZE 1
#define CRC_T10DIF_STRING "crct10dif"

__BEGIN_DECLS
u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len);
u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len);
u16 crc_t10dif(const unsigned char *buffer, size_t len);
// Start-up (a device-level initcall) and shutdown of the crypto-backed
// path; until the first implementation is found the table is used.
int crc_t10dif_mod_init(void);
void crc_t10dif_mod_fini(void);
__END_DECLS
