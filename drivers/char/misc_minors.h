// The dynamic-minor bitmap of the misc registry, kept pure for testing:
// bit i set means dynamic minor 127 - i is taken, so the first free bit
// gives the highest free minor.
#pragma once

#include <orvek/types.h>

#define DYNAMIC_MINORS 128

// The minor for the first clear bit (and the bit set), or -1 when all
// 128 are taken.
static inline int misc_minor_take(unsigned long *bits)
{
	for (unsigned int i = 0; i < DYNAMIC_MINORS; i++) {
		unsigned long mask = 1UL << (i % (8 * sizeof(long)));
		unsigned long *word = &bits[i / (8 * sizeof(long))];

		if (!(__atomic_load_n(word, __ATOMIC_RELAXED) & mask)) {
			__atomic_fetch_or(word, mask, __ATOMIC_RELAXED);
			return DYNAMIC_MINORS - 1 - (int)i;
		}
	}
	return -1;
}

// Gives a dynamic-range minor back; minors outside 0..127 are ignored.
static inline void misc_minor_free(unsigned long *bits, int minor)
{
	if (minor < 0 || minor >= DYNAMIC_MINORS)
		return;
	unsigned int i = DYNAMIC_MINORS - 1 - (unsigned int)minor;
	__atomic_fetch_and(&bits[i / (8 * sizeof(long))], ~(1UL << (i % (8 * sizeof(long)))), __ATOMIC_RELAXED);
}
