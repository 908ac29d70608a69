// The CCITT CRC-16 (0x1021) by table, in both bit orders.
#include <orvek/crc-ccitt.h>

#include "crc_tables.h"

static constexpr crc_table<u16> ccitt_gen = crc_table_lsb<u16>(0x8408);
static constexpr crc_table<u16> ccitt_false_gen = crc_table_msb<u16>(0x1021);
const u16 crc_ccitt_table[256] = CRC_TABLE_INIT(ccitt_gen);
const u16 crc_ccitt_false_table[256] = CRC_TABLE_INIT(ccitt_false_gen);

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_byte(crc, *buffer++);
	return crc;
}

u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_false_byte(crc, *buffer++);
	return crc;
}
