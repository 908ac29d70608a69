// Bounds checks that hold under speculative execution.
#pragma once

#include <orvek/compiler.h>

// All ones when index < size, else zero, computed without a branch the
// processor could predict past.
static __always_inline unsigned long array_index_mask_nospec(unsigned long index, unsigned long size)
{
	unsigned long mask;

	asm volatile("cmp %1,%2; sbb %0,%0;" : "=r"(mask) : "g"(size), "r"(index) : "cc");
	return mask;
}

// index when it is below size, else 0, also on a mispredicted path.
#define array_index_nospec(index, size) ((index) & array_index_mask_nospec((unsigned long)(index), (size)))
