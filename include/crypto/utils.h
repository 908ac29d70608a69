// Helpers shared by the cryptographic primitives.
#pragma once

#include <orvek/compiler.h>
#include <orvek/string.h>
#include <orvek/types.h>

// Clears secret material in a way the optimiser may not drop: the barrier
// makes the stores observable even when the buffer dies right after.
static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	asm volatile("" : : "r"(s) : "memory");
}
