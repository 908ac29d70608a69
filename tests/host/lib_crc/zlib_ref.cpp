// Reference CRC-32 from the host's zlib, kept apart from the kernel's
// names.
#include <zlib.h>

#include "zlib_ref.h"

uint32_t zlib_crc32(uint32_t crc, const void *p, size_t len)
{
	return crc32_z(crc, static_cast<const Bytef *>(p), len);
}
