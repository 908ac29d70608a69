// CRC-16 (0x8005, reflected) by table.
#include <orvek/crc16.h>

#include "crc_tables.h"

static constexpr crc_table<u16> crc16_gen = crc_table_lsb<u16>(0xa001);
const u16 crc16_table[256] = CRC_TABLE_INIT(crc16_gen);

u16 crc16(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc16_byte(crc, *buffer++);
	return crc;
}
