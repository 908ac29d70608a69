// A small physical address space for the ACPI table tests: the early
// mappings point into it and every mapping must be released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fw {
constexpr uint64_t kPhysSize = 1u << 20;
extern uint8_t phys[kPhysSize];
extern uint64_t root_pointer;	// what the boot protocol hands over
extern int live_mappings;
extern int bad_unmaps;
extern std::vector<std::pair<uint64_t, uint64_t>> reserved;
void reset();
void put(uint64_t pa, const std::vector<uint8_t> &bytes);
} // namespace fw
