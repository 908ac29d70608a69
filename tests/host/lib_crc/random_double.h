// Test stand-in for the kernel's random-number generator.
#pragma once
#include <cstdint>
#include <vector>

namespace host {
// Bytes get_random_bytes hands out next, before falling back to a fixed
// pseudo-random sequence.
void random_script(std::vector<uint8_t> bytes);
} // namespace host
