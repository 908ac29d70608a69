// The Internet checksum over a buffer: 64-bit accumulation with
// end-around carry, folded to a 32-bit partial sum.
#include <arch/checksum.h>

static inline u64 add_carry(u64 a, u64 b)
{
	u64 r = a + b;
	return r + (r < a);
}

static inline u64 load64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

static inline u32 from64to32(u64 x)
{
	x = (x & 0xffffffffUL) + (x >> 32);
	x = (x & 0xffffffffUL) + (x >> 32);
	return (u32)x;
}

static inline u32 from32to16(u32 x)
{
	x = (x & 0xffff) + (x >> 16);
	x = (x & 0xffff) + (x >> 16);
	return x;
}

// A buffer at an odd address is summed from its second byte with the sum
// rotated, and the result's bytes swapped back, so the result equals the
// same bytes' checksum at an even address.
extern "C" __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	const u8 *p = (const u8 *)buff;
	u64 acc = sum;
	bool odd = (unsigned long)p & 1;

	if (unlikely(odd)) {
		if (unlikely(len <= 0))
			return sum;
		acc = ror32(sum, 8) + ((u64)*p << 8);
		p++;
		len--;
	}
	while (len >= 64) {
		for (int i = 0; i < 8; i++)
			acc = add_carry(acc, load64(p + 8 * i));
		p += 64;
		len -= 64;
	}
	for (int chunk = 32; chunk >= 8; chunk >>= 1) {
		if (len & chunk) {
			for (int i = 0; i < chunk / 8; i++)
				acc = add_carry(acc, load64(p + 8 * i));
			p += chunk;
		}
	}
	// The last 1-7 bytes, as a little-endian word padded with zeroes;
	// read bytewise so that nothing past the buffer is touched.
	if (len & 7) {
		u64 tail = 0;
		for (int i = 0; i < (len & 7); i++)
			tail |= (u64)p[i] << (8 * i);
		acc = add_carry(acc, tail);
	}
	u32 result = from64to32(acc);
	if (unlikely(odd)) {
		result = from32to16(result);
		result = ((result >> 8) & 0xff) | ((result & 0xff) << 8);
	}
	return result;
}

extern "C" __sum16 ip_compute_csum(const void *buff, int len)
{
	return csum_fold(csum_partial(buff, len, 0));
}

extern "C" __sum16 csum_ipv6_magic(const void *saddr, const void *daddr, u32 len, u8 proto, __wsum sum)
{
	const u8 *s = (const u8 *)saddr, *d = (const u8 *)daddr;
	u64 acc = sum;
	acc = add_carry(acc, (u64)__builtin_bswap32(len));
	acc = add_carry(acc, (u64)proto << 8);
	acc = add_carry(acc, load64(s));
	acc = add_carry(acc, load64(s + 8));
	acc = add_carry(acc, load64(d));
	acc = add_carry(acc, load64(d + 8));
	return csum_fold(from64to32(acc));
}
