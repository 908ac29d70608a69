// The input every decoder is measured on, and its compressed forms.
#pragma once
#include <cstdint>
#include <vector>

namespace bench {
// 4 MiB of text-like data with runs and long-distance repeats.
const std::vector<uint8_t> &original();
// original() compressed by libbz2 (level 9), liblzma (.lzma, preset 6)
// and liblzo2 (LZO1X-1).
const std::vector<uint8_t> &bzip2_data();
const std::vector<uint8_t> &lzma_data();
const std::vector<uint8_t> &lzo_data();
} // namespace bench
