// The index sets every structure is measured on: dense (0 to N - 1),
// strided (every 4099th index: sparse but clustered, one entry per leaf)
// and sparse (N random 64-bit indices, the radix tree's worst case: a
// path of its own for nearly every entry), each also in a shuffled lookup
// order.
#pragma once

#include <cstddef>
#include <vector>

namespace keys {
constexpr size_t N = 1 << 16;
const std::vector<unsigned long> &dense();
const std::vector<unsigned long> &strided();
const std::vector<unsigned long> &sparse();
// The same indices in random order, for lookups.
const std::vector<unsigned long> &shuffled(const std::vector<unsigned long> &set);
} // namespace keys
