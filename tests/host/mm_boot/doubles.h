// Test doubles for the boot memory code: a host buffer that stands for
// physical memory (reached through page_offset_base as the direct map),
// early mappings into it, and a record of pages handed to the allocator.
#pragma once

#include <orvek/types.h>

#include <vector>

namespace mmdouble {
// Bytes of fake physical memory backed by the host, from address 0.
constexpr u64 phys_size = 256ULL << 20;
// Called once; sets page_offset_base to the buffer.
void init_phys();
// Makes every early mapping fail while set.
extern bool fail_memremap;
struct freed {
	unsigned long pfn;
	unsigned int order;
};
extern std::vector<freed> freed_pages;
// Restores memblock to its static start state.
void reset_memblock();
} // namespace mmdouble
