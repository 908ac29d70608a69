// Bitstream constants shared by the LZO1X compressor and decompressor.
#pragma once

#include <orvek/types.h>

#define LZO_VERSION_MARKER 17	// first byte of a versioned stream

#define M1_MAX_OFFSET 0x0400
#define M2_MAX_OFFSET 0x0800
#define M3_MAX_OFFSET 0x4000
// Version 1 stops one short: distance 0xbfff with state 3 would read as
// a zero run.
#define M4_MAX_OFFSET_V0 0xbfff
#define M4_MAX_OFFSET_V1 0xbffe

#define M2_MIN_LEN 3
#define M2_MAX_LEN 8
#define M3_MAX_LEN 33
#define M4_MAX_LEN 9

#define M1_MARKER 0
#define M2_MARKER 64
#define M3_MARKER 32
#define M4_MARKER 16

#define MIN_ZERO_RUN_LENGTH 4
#define MAX_ZERO_RUN_LENGTH (2047 + MIN_ZERO_RUN_LENGTH)

// A length extension of more zero bytes than this would overflow size_t.
#define MAX_255_COUNT ((~(size_t)0) / 255 - 2)

#define D_BITS 13
#define D_SIZE (1u << D_BITS)
#define D_MASK (D_SIZE - 1)

static inline u32 lzo_get_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

static inline u64 lzo_get_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, 8);
	return v;
}

static inline u16 lzo_get_le16(const u8 *p)
{
	u16 v;
	__builtin_memcpy(&v, p, 2);
	return v;
}

static inline void lzo_put_le32(u8 *p, u32 v)
{
	__builtin_memcpy(p, &v, 4);
}

static inline void lzo_copy8(u8 *d, const u8 *s)
{
	__builtin_memcpy(d, s, 8);
}
