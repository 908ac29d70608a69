// CRC-32 (polynomial 0x04C11DB7) in both bit orders and CRC-32C
// (Castagnoli, 0x1EDC6F41), computed by table, eight bytes per step. Every
// routine takes the running register and returns the updated one, with no
// inversion of input or output: the caller applies the initial value and
// final XOR of the variant it needs (Ethernet's CRC-32 is crc32_le started
// at ~0 and inverted). Feeding a buffer in pieces gives the same result as
// feeding it at once. Pure functions: any context may call them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_be(u32 crc, const void *p, size_t len);
u32 __crc32c_le(u32 crc, const void *p, size_t len);
// The table implementations behind the three above.
u32 crc32_le_base(u32 crc, const void *p, size_t len);
u32 crc32_be_base(u32 crc, const void *p, size_t len);
u32 __crc32c_le_base(u32 crc, const void *p, size_t len);
// The register after len further zero bytes: the CRC of A followed by B
// is crc32_le_shift(crc of A, len of B) ^ crc32_le(0, B).
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);
__END_DECLS
