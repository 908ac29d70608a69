// Out-of-line bitmap searches. Each search is written once over a "fetch"
// that yields word idx of the searched value (the word itself, the AND or
// AND-NOT of two words, or the complement for a zero search); the words are
// read only while they hold bits below the size.
#include <orvek/bitops.h>
#include <orvek/find.h>
#include <orvek/kernel.h>

namespace {

template <typename Fetch>
inline unsigned long find_first(Fetch fetch, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);
		if (val)
			return min(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

template <typename Fetch>
inline unsigned long find_next(Fetch fetch, unsigned long nbits, unsigned long start)
{
	if (unlikely(start >= nbits))
		return nbits;
	unsigned long idx = start / BITS_PER_LONG;
	unsigned long val = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);
	while (!val) {
		if ((idx + 1) * BITS_PER_LONG >= nbits)
			return nbits;
		idx++;
		val = fetch(idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(val), nbits);
}

template <typename Fetch>
inline unsigned long find_nth(Fetch fetch, unsigned long size, unsigned long n)
{
	unsigned long idx, val;

	if (n >= size)
		return size;
	for (idx = 0; (idx + 1) * BITS_PER_LONG <= size; idx++) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		val = fetch(idx);
		unsigned long w = hweight_long(val);
		if (w > n)
			goto found;
		n -= w;
	}
	if (!(size % BITS_PER_LONG))
		return size;
	val = fetch(idx) & BITMAP_LAST_WORD_MASK(size);
found:
	return min(idx * BITS_PER_LONG + fns(val, n), size);
}

} // namespace

extern "C" {

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, nbits, start);
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				 unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, nbits, start);
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				    unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, nbits, start);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, nbits, start);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return 0;
	unsigned long val = BITMAP_LAST_WORD_MASK(size);
	unsigned long idx = (size - 1) / BITS_PER_LONG;
	do {
		val &= addr[idx];
		if (val)
			return idx * BITS_PER_LONG + __fls(val);
		val = ~0UL;
	} while (idx--);
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				 unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				    unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset = round_down(offset, 8UL);
	*clump = (addr[BIT_WORD(offset)] >> (offset % BITS_PER_LONG)) & 0xff;
	return offset;
}

} // extern "C"
