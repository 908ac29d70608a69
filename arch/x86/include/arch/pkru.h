// The protection-key rights register of user pages: two bits per key,
// access-disable (bit 2k) and write-disable (bit 2k + 1).
#pragma once

#include <orvek/types.h>

static inline u32 read_pkru(void)
{
	u32 eax, edx;

	// RDPKRU: ECX must be 0.
	asm volatile(".byte 0x0f, 0x01, 0xee" : "=a"(eax), "=d"(edx) : "c"(0));
	return eax;
}
