// Searches over bitmaps: first, next, last and n-th set bit, first and next
// clear bit, the same over the AND / AND-NOT of two bitmaps, and the next
// non-empty 8-bit clump. Every search returns the position found, or the
// size it was given when there is none; no search reads a word that lies
// wholly at or beyond the size, and tail bits at and above the size are
// never reported. None allocates, sleeps or locks: any context may call.
#pragma once

#include <orvek/bitops.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				 unsigned long start);
unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				    unsigned long start);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				 unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				    unsigned long n);
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
__END_DECLS

// A size known at compile time to fit in one word is searched in line.
#define small_const_nbits(nbits) (__builtin_constant_p(nbits) && (nbits) <= BITS_PER_LONG && (nbits) > 0)

// Bits from start % 64 up, and bits below nbits % 64 (all when it is 0).
#define BITMAP_FIRST_WORD_MASK(start) (~0UL << ((start) & (BITS_PER_LONG - 1)))
#define BITMAP_LAST_WORD_MASK(nbits) (~0UL >> (-(nbits) & (BITS_PER_LONG - 1)))

// The lowest set bit of word, with the bits below it cleared n times:
// the n-th set bit counting from 0, or 64 when there are not that many.
static inline unsigned long fns(unsigned long word, unsigned long n)
{
	while (word && n--)
		word &= word - 1;
	return word ? __ffs(word) : BITS_PER_LONG;
}

static inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_bit(addr, size, offset);
}

static inline unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					      unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_and_bit(addr1, addr2, size, offset);
}

static inline unsigned long find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						 unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & ~*addr2 & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_andnot_bit(addr1, addr2, size, offset);
}

static inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr | ~GENMASK(size - 1, offset);
		return val == ~0UL ? size : ffz(val);
	}
	return _find_next_zero_bit(addr, size, offset);
}

static inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_bit(addr, size);
}

static inline unsigned long find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					       unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_bit(addr1, addr2, size);
}

static inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr | ~GENMASK(size - 1, 0);
		return val == ~0UL ? size : ffz(val);
	}
	return _find_first_zero_bit(addr, size);
}

static inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __fls(val) : size;
	}
	return _find_last_bit(addr, size);
}

// Position of the n-th set bit (n = 0: the first), or size.
static inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (small_const_nbits(size)) {
		unsigned long bit = fns(*addr & GENMASK(size - 1, 0), n);
		return bit < size ? bit : size;
	}
	return __find_nth_bit(addr, size, n);
}

static inline unsigned long find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	return __find_nth_and_bit(addr1, addr2, size, n);
}

static inline unsigned long find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	return __find_nth_andnot_bit(addr1, addr2, size, n);
}

#define find_first_clump8(clump, bits, size) find_next_clump8((clump), (bits), (size), 0)

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_and_bit(bit, addr1, addr2, size) \
	for ((bit) = 0; (bit) = find_next_and_bit((addr1), (addr2), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_andnot_bit(bit, addr1, addr2, size) \
	for ((bit) = 0; (bit) = find_next_andnot_bit((addr1), (addr2), (size), (bit)), (bit) < (size); (bit)++)

// Starting at the current value of bit.
#define for_each_set_bit_from(bit, addr, size) \
	for (; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_clear_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_clear_bit_from(bit, addr, size) \
	for (; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

// Every run of set bits as [rs, re).
#define for_each_set_bitrange(rs, re, addr, size)                                  \
	for ((rs) = 0; (rs) = find_next_bit((addr), (size), (rs)),                 \
	     (re) = find_next_zero_bit((addr), (size), (rs) + 1), (rs) < (size);   \
	     (rs) = (re) + 1)

#define for_each_set_clump8(start, clump, bits, size)                              \
	for ((start) = find_first_clump8(&(clump), (bits), (size)); (start) < (size); \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
