// The salted name hash of the dentry cache, shared by the path walk and
// the cache so that a component hashed during the walk equals the same
// name hashed whole.
#pragma once

#include <orvek/dcache.h>
#include <orvek/types.h>

//
// Text is mixed as little-endian 64-bit words. Only bytes that belong to
// the name are ever loaded: a whole word is read only when all of its
// bytes are known to lie before the end, and the last partial word is
// assembled byte by byte. A name may end at the end of its allocation
// (or of a mapping), so a full-word load of the tail could fault or read
// another object.

#define HASH_GOLDEN 0x61C8864680B583EBULL

static inline u64 name_hash_rol64(u64 w, unsigned s)
{
	return (w << s) | (w >> (64 - s));
}

static inline void name_hash_mix(u64 &x, u64 &y, u64 a)
{
	x ^= a;
	y ^= x;
	x = name_hash_rol64(x, 12);
	x += y;
	y = name_hash_rol64(y, 45);
	y *= 9;
}

static inline u32 name_hash_fold(u64 x, u64 y)
{
	y ^= x * HASH_GOLDEN;
	y *= HASH_GOLDEN;
	return (u32)(y >> 32);
}

static inline u64 name_hash_load_word(const char *p)
{
	u64 a;

	__builtin_memcpy(&a, p, sizeof(a));
	return a;
}

static inline unsigned int name_hash_bytes(const void *salt, const char *name, unsigned int len)
{
	u64 x = 0, y = (u64)(unsigned long)salt;

	for (; len >= 8; len -= 8, name += 8)
		name_hash_mix(x, y, name_hash_load_word(name));
	if (len) {
		u64 a = 0;
		for (unsigned i = 0; i < len; i++)
			a |= (u64)(unsigned char)name[i] << (8 * i);
		x ^= a;
	}
	return name_hash_fold(x, y);
}

// Hash and length of the bytes from name up to the first byte for which
// stop() holds; stop() is checked on every byte before it is used.
template <typename Stop>
static inline u64 name_hash_until(const void *salt, const char *name, Stop stop)
{
	u64 x = 0, y = (u64)(unsigned long)salt;
	unsigned long len = 0;

	for (;;) {
		u64 a = 0;
		unsigned i;

		for (i = 0; i < 8; i++) {
			unsigned char c = (unsigned char)name[len + i];
			if (stop(c))
				break;
			a |= (u64)c << (8 * i);
		}
		if (i < 8) {
			// The partial word: XORed in without a mixing step.
			x ^= a;
			len += i;
			break;
		}
		name_hash_mix(x, y, a);
		len += 8;
	}
	return hashlen_create(name_hash_fold(x, y), len);
}

static inline u64 name_hash_until_nul(const void *salt, const char *name)
{
	return name_hash_until(salt, name, [](unsigned char c) { return c == 0; });
}

static inline u64 name_hash_component(const void *salt, const char *name)
{
	return name_hash_until(salt, name, [](unsigned char c) { return c == 0 || c == '/'; });
}

