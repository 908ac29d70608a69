// The table routine of the T10 DIF CRC. It is the crypto layer's generic
// "crct10dif" implementation and the fallback of crc_t10dif_update.
#include <orvek/crc-t10dif.h>

#include "crc_tables.h"

static constexpr crc_table<u16> t10_dif_crc_table = crc_table_msb<u16>(0x8bb7);

u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len)
{
	while (len--)
		crc = (u16)((crc << 8) ^ t10_dif_crc_table.v[((crc >> 8) ^ *buffer++) & 0xff]);
	return crc;
}
