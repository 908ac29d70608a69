// The CCITT CRC-16 (polynomial 0x1021) in both bit orders, no inversion:
// crc_ccitt least significant bit first (KERMIT, or X.25 when started at
// 0xFFFF and inverted), crc_ccitt_false most significant bit first
// (CCITT-FALSE when started at 0xFFFF). Pure: any context may call them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
extern const u16 crc_ccitt_table[256];
extern const u16 crc_ccitt_false_table[256];
u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len);
u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len);
__END_DECLS

static inline u16 crc_ccitt_byte(u16 crc, const u8 c)
{
	return (crc >> 8) ^ crc_ccitt_table[(crc ^ c) & 0xff];
}

static inline u16 crc_ccitt_false_byte(u16 crc, const u8 c)
{
	return (crc << 8) ^ crc_ccitt_false_table[(crc >> 8) ^ c];
}
