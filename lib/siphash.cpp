// SipHash-2-4 and, for hash tables, SipHash-1-3 on the same 64-bit state
// (hsiphash). The fixed-width forms are straight-line code over their
// words; the byte-string forms read whole blocks unaligned.
#include <orvek/siphash.h>

namespace {

constexpr u64 rotl64(u64 w, unsigned int s)
{
	return (w << s) | (w >> (64 - s));
}

struct sip_state {
	u64 v0, v1, v2, v3;

	sip_state(u64 k0, u64 k1)
		: v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL),
		  v2(k0 ^ 0x6c7967656e657261ULL), v3(k1 ^ 0x7465646279746573ULL)
	{
	}

	__always_inline void round()
	{
		v0 += v1;
		v1 = rotl64(v1, 13);
		v1 ^= v0;
		v0 = rotl64(v0, 32);
		v2 += v3;
		v3 = rotl64(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rotl64(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rotl64(v1, 17);
		v1 ^= v2;
		v2 = rotl64(v2, 32);
	}

	template <int CRounds>
	__always_inline void block(u64 m)
	{
		v3 ^= m;
		for (int i = 0; i < CRounds; i++)
			round();
		v0 ^= m;
	}

	template <int DRounds>
	__always_inline u64 finish()
	{
		v2 ^= 0xff;
		for (int i = 0; i < DRounds; i++)
			round();
		return v0 ^ v1 ^ v2 ^ v3;
	}
};

// Unaligned little-endian loads; the compiler turns these into plain moves.
inline u64 get_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

// The 0-7 bytes after the last whole block, little-endian in the low
// bytes. They are gathered byte by byte: a whole-word read could cross
// the end of the caller's object into an unmapped page.
inline u64 get_tail(const u8 *p, size_t left)
{
	u64 b = 0;
	for (size_t i = 0; i < left; i++)
		b |= (u64)p[i] << (8 * i);
	return b;
}

template <int CRounds, int DRounds>
u64 sip_bytes(const void *data, size_t len, u64 k0, u64 k1)
{
	const u8 *p = (const u8 *)data;
	const u8 *end = p + (len & ~(size_t)7);
	sip_state s(k0, k1);

	for (; p != end; p += 8)
		s.block<CRounds>(get_le64(p));
	s.block<CRounds>(((u64)len << 56) | get_tail(p, len & 7));
	return s.finish<DRounds>();
}

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<2, 4>(data, len, key->key[0], key->key[1]);
}

u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>(a);
	s.block<2>(8ULL << 56);
	return s.finish<4>();
}

u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>(a);
	s.block<2>(b);
	s.block<2>(16ULL << 56);
	return s.finish<4>();
}

u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>(a);
	s.block<2>(b);
	s.block<2>(c);
	s.block<2>(24ULL << 56);
	return s.finish<4>();
}

u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>(a);
	s.block<2>(b);
	s.block<2>(c);
	s.block<2>(d);
	s.block<2>(32ULL << 56);
	return s.finish<4>();
}

u64 siphash_1u32(u32 a, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>((4ULL << 56) | a);
	return s.finish<4>();
}

u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<2>((u64)b << 32 | a);
	s.block<2>((12ULL << 56) | c);
	return s.finish<4>();
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)sip_bytes<1, 3>(data, len, key->key[0], key->key[1]);
}

u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<1>((4ULL << 56) | a);
	return (u32)s.finish<3>();
}

u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<1>((u64)b << 32 | a);
	s.block<1>(8ULL << 56);
	return (u32)s.finish<3>();
}

u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<1>((u64)b << 32 | a);
	s.block<1>((12ULL << 56) | c);
	return (u32)s.finish<3>();
}

u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.block<1>((u64)b << 32 | a);
	s.block<1>((u64)d << 32 | c);
	s.block<1>(16ULL << 56);
	return (u32)s.finish<3>();
}
