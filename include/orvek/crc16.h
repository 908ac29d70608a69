// CRC-16 with the polynomial 0x8005, least significant bit first (the
// reflected 0xA001), no inversion. Pure: any context may call it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
extern const u16 crc16_table[256];
u16 crc16(u16 crc, const u8 *buffer, size_t len);
__END_DECLS

static inline u16 crc16_byte(u16 crc, const u8 data)
{
	return (crc >> 8) ^ crc16_table[(crc ^ data) & 0xff];
}
