// The low-memory corruption check's state, for tests.
#pragma once

#include <orvek/types.h>

void corruption_check_reset(int enabled, unsigned int size, unsigned int period);
// Copies up to max areas out; returns how many there are.
int corruption_check_areas(u64 *addr, u64 *size, int max);
extern "C" void check_for_bios_corruption(void);
// The boot allocator's free ranges, one per call (the tests' double
// stands in for it).
extern "C" bool memblock_next_free_range(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end);
