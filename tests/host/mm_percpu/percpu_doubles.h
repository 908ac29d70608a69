#pragma once

extern "C" char pcpu_test_static[8192];

namespace pcpu_test {
// Boot allocations of 1 MiB or more come back 30 TiB apart.
extern bool spread_boot_memory;
// Releases every boot block still held.
void free_boot_memory();
} // namespace pcpu_test
