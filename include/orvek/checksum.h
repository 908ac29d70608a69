// The Internet checksum (ones' complement sum of 16-bit words, RFC 1071):
// 32-bit partial sums (__wsum) that fold to a 16-bit result. The summing
// and copying routines are the x86 library's; the arithmetic on partial
// sums is here.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

typedef u32 __wsum;
typedef u16 __sum16;

__BEGIN_DECLS
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copy len bytes while summing them. The user forms check the user range
// themselves and return 0 when it fails or a byte faults; a successful
// sum is never 0.
__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len);
__wsum csum_and_copy_from_user(const void __user *src, void *dst, int len);
__wsum csum_and_copy_to_user(const void *src, void __user *dst, int len);
__END_DECLS

static inline u32 ror32(u32 word, unsigned int shift)
{
	return (word >> (shift & 31)) | (word << ((-shift) & 31));
}

// Ones' complement addition: the carry out of bit 31 comes back in.
static inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;

	return res + (res < addend);
}

// A sum over bytes that start at an odd offset has its bytes swapped
// relative to the whole; rotating by 8 bits puts them back in place.
static inline __wsum csum_shift(__wsum sum, size_t offset)
{
	if (offset & 1)
		return ror32(sum, 8);
	return sum;
}

static inline __wsum csum_block_add(__wsum csum, __wsum csum2, size_t offset)
{
	return csum_add(csum, csum_shift(csum2, offset));
}

static inline __sum16 csum_fold(__wsum csum)
{
	u32 sum = csum;

	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return (__sum16)~sum;
}
