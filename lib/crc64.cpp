// The table-driven CRC-64s.
#include <orvek/crc64.h>

#include "crc_tables.h"

static constexpr crc_table<u64> crc64table = crc_table_msb<u64>(0x42f0e1eba9ea3693ull);
static constexpr crc_table<u64> crc64rocksofttable = crc_table_lsb<u64>(0x9a6c9329ac4bc9b5ull);

u64 crc64_be(u64 crc, const void *p, size_t len)
{
	const u8 *data = static_cast<const u8 *>(p);
	while (len--)
		crc = (crc << 8) ^ crc64table.v[((crc >> 56) ^ *data++) & 0xff];
	return crc;
}

u64 crc64_rocksoft_generic(u64 crc, const void *p, size_t len)
{
	const u8 *data = static_cast<const u8 *>(p);
	if (!len)
		return crc;
	crc = ~crc;
	while (len--)
		crc = (crc >> 8) ^ crc64rocksofttable.v[(crc ^ *data++) & 0xff];
	return ~crc;
}
