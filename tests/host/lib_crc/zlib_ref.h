#pragma once
#include <cstddef>
#include <cstdint>

// zlib's crc32: CRC-32 started from crc (pre- and post-inverted).
uint32_t zlib_crc32(uint32_t crc, const void *p, size_t len);
