// liblzo2, the reference LZO1X implementation, for cross-checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ref {
// LZO1X-1 and LZO1X-999 (the slow, thorough compressor) from liblzo2.
std::vector<uint8_t> lzo1x_1(const std::vector<uint8_t> &in);
std::vector<uint8_t> lzo1x_999(const std::vector<uint8_t> &in);
// liblzo2's checked decompressor; false when it reports an error.
bool lzo1x_decompress(const uint8_t *in, size_t len, std::vector<uint8_t> &out, size_t capacity);
} // namespace ref
