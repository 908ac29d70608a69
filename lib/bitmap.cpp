// Out-of-line bitmap operations: set algebra, shifts and cuts, remapping,
// aligned regions, 32-bit array conversions and the two text forms. None
// of these allocates or locks; the allocating helpers live in
// bitmap_alloc.cpp.
#include <arch/pgtable.h>
#include <orvek/bitmap.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/kstrtox.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

extern "C" {

bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, const unsigned long *bitmap3,
		       unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if ((bitmap1[k] | bitmap2[k]) != bitmap3[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((bitmap1[k] | bitmap2[k]) ^ bitmap3[k]) & BITMAP_LAST_WORD_MASK(bits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);

	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

// Works in place: each destination word is written only after the source
// words at and above it were read.
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	if (off > lim)
		off = lim;
	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		// The bits at and above nbits never move in.
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	for (k = lim - off; k < lim; k++)
		dst[k] = 0;
}

// Works in place, from the top word down.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	if (off > lim)
		off = lim;
	for (k = (int)(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	for (unsigned int i = 0; i < off; i++)
		dst[i] = 0;
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned int fw = first / BITS_PER_LONG;
	unsigned long keep = 0;

	// A cut starting beyond the bitmap removes nothing.
	if (fw >= len) {
		memmove(dst, src, len * sizeof(*dst));
		return;
	}
	if (first % BITS_PER_LONG)
		keep = src[fw] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));
	memmove(dst, src, len * sizeof(*dst));
	// Past len * 64 single-bit shifts every bit from first up is zero.
	cut = min(cut, len * BITS_PER_LONG);
	while (cut--) {
		for (unsigned int i = fw; i < len; i++) {
			unsigned long carry = i < len - 1 ? dst[i + 1] & 1UL : 0;

			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}
	dst[fw] &= ~0UL << (first % BITS_PER_LONG);
	dst[fw] |= keep;
}

bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	unsigned int k, nr = BITS_TO_LONGS(nbits);

	for (k = 0; k < nr; k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG, w = 0;

	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG, w = 0;

	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

// The first and last words are masked, the words between written whole.
void __bitmap_set(unsigned long *map, unsigned int start, unsigned int len)
{
	if (!len)
		return;
	unsigned long end = (unsigned long)start + len;
	unsigned long first = BIT_WORD(start), last = BIT_WORD(end - 1);
	unsigned long fmask = BITMAP_FIRST_WORD_MASK(start), lmask = BITMAP_LAST_WORD_MASK(end);

	if (first == last) {
		map[first] |= fmask & lmask;
		return;
	}
	map[first] |= fmask;
	for (unsigned long i = first + 1; i < last; i++)
		map[i] = ~0UL;
	map[last] |= lmask;
}

void __bitmap_clear(unsigned long *map, unsigned int start, unsigned int len)
{
	if (!len)
		return;
	unsigned long end = (unsigned long)start + len;
	unsigned long first = BIT_WORD(start), last = BIT_WORD(end - 1);
	unsigned long fmask = BITMAP_FIRST_WORD_MASK(start), lmask = BITMAP_LAST_WORD_MASK(end);

	if (first == last) {
		map[first] &= ~(fmask & lmask);
		return;
	}
	map[first] &= ~fmask;
	for (unsigned long i = first + 1; i < last; i++)
		map[i] = 0;
	map[last] &= ~lmask;
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask, unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);

		// Align (index + align_offset) up to a multiple of align_mask + 1.
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return (int)__bitmap_weight(buf, pos);
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	bitmap_zero(dst, nbits);
	w = bitmap_weight(new_, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(find_nth_bit(new_, nbits, n % w), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	if (bits <= 0)
		return oldbit;
	int w = (int)bitmap_weight(new_, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return (int)find_nth_bit(new_, bits, n % w);
}

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, unsigned int bits)
{
	unsigned int n, m;

	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	// m is the ordinal of n among the set bits of relmap.
	m = 0;
	for_each_set_bit(n, relmap, bits) {
		if (test_bit(m, orig))
			set_bit(n, dst);
		m++;
	}
}

void bitmap_fold(unsigned long *dst, const unsigned long *orig, unsigned int sz, unsigned int nbits)
{
	unsigned int oldbit;

	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	// Folding into an empty range sets nothing (and divides by nothing).
	if (!sz)
		return;
	for_each_set_bit(oldbit, orig, nbits)
		set_bit(oldbit % sz, dst);
}

} // extern "C"

namespace {

enum class reg_op { isfree, alloc, release };

// A region of order below 6 is a mask inside one word; from order 6 up it
// is 2^order / 64 whole words.
int region_op(unsigned long *bitmap, unsigned int pos, int order, reg_op op)
{
	unsigned long nbits_reg = 1UL << order;
	unsigned int index = pos / BITS_PER_LONG;
	unsigned int offset = pos % BITS_PER_LONG;
	unsigned long nlongs_reg = BITS_TO_LONGS(nbits_reg);
	unsigned long nbitsinlong = min(nbits_reg, (unsigned long)BITS_PER_LONG);
	unsigned long mask = (~0UL >> (BITS_PER_LONG - nbitsinlong)) << offset;

	switch (op) {
	case reg_op::isfree:
		for (unsigned long i = 0; i < nlongs_reg; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case reg_op::alloc:
		for (unsigned long i = 0; i < nlongs_reg; i++)
			bitmap[index + i] |= mask;
		break;
	case reg_op::release:
		for (unsigned long i = 0; i < nlongs_reg; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

// Orders whose region does not fit the 32-bit position space are refused.
inline bool bad_order(int order)
{
	return order < 0 || order >= 32;
}

} // namespace

extern "C" {

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	if (bad_order(order))
		return -ENOMEM;
	unsigned long step = 1UL << order;

	for (unsigned long pos = 0; pos + step <= bits; pos += step) {
		if (!region_op(bitmap, pos, order, reg_op::isfree))
			continue;
		region_op(bitmap, pos, order, reg_op::alloc);
		return (int)pos;
	}
	return -ENOMEM;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!bad_order(order))
		region_op(bitmap, pos, order, reg_op::release);
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (bad_order(order))
		return -EINVAL;
	if (!region_op(bitmap, pos, order, reg_op::isfree))
		return -EBUSY;
	region_op(bitmap, pos, order, reg_op::alloc);
	return 0;
}

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int i, halfwords = DIV_ROUND_UP(nbits, 32);

	for (i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}
	if (nbits % BITS_PER_LONG)
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int i, halfwords = DIV_ROUND_UP(nbits, 32);

	for (i = 0; i < halfwords; i++) {
		buf[i] = (u32)bitmap[i / 2];
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}
	if (nbits % 32)
		buf[halfwords - 1] &= (u32)(~0U >> (-nbits & 31));
}

} // extern "C"

// ---- Text forms. ----

namespace {

inline bool is_mask_sep(char c)
{
	return c == ',' || isspace(c);
}

inline unsigned int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	return (c | 0x20) - 'a' + 10;
}

// Stores a 32-bit group as bits 32*g .. 32*g+31.
inline void store_group(unsigned long *maskp, unsigned int g, u32 val)
{
	unsigned long *w = &maskp[g / 2];

	if (g % 2)
		*w = (*w & 0xffffffffUL) | ((unsigned long)val << 32);
	else
		*w = (*w & ~0xffffffffUL) | val;
}

} // namespace

extern "C" int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	const char *end = strnchrnul(start, buflen, '\n');
	unsigned int nbits = nmaskbits > 0 ? (unsigned int)nmaskbits : 0;
	unsigned int max_groups = DIV_ROUND_UP(nbits, 32);
	unsigned int groups = 0;

	// Groups are read from the end of the text: the last one is bits 0-31.
	for (;;) {
		while (end > start && is_mask_sep(end[-1]))
			end--;
		if (end == start)
			break;
		if (groups == max_groups)
			return -EOVERFLOW;
		u32 val = 0;
		unsigned int digits = 0;
		while (end > start && !is_mask_sep(end[-1])) {
			char c = end[-1];

			if (digits == 8)
				return isxdigit(c) ? -EOVERFLOW : -EINVAL;
			if (!isxdigit(c))
				return -EINVAL;
			val |= hex_value(c) << (4 * digits);
			digits++;
			end--;
		}
		store_group(maskp, groups++, val);
	}

	unsigned long given = 32UL * groups;
	if (given < nbits)
		bitmap_clear(maskp, (unsigned int)given, nbits - (unsigned int)given);
	else if (find_next_bit(maskp, given, nbits) < given)
		return -EOVERFLOW;
	return 0;
}

namespace {

// One region of a list: the bits start, start + group_len, ... up to end,
// each the first of a run of off set bits, in a bitmap of nbits bits.
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

inline bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

inline bool end_of_region(char c)
{
	return c == ',' || isspace(c) || end_of_str(c);
}

// Separators between regions; a newline ends the text instead.
const char *skip_list_seps(const char *p)
{
	while (*p == ',' || (isspace(*p) && *p != '\n'))
		p++;
	return p;
}

// "N" is the last bit; otherwise an unsigned decimal number of 32 bits.
int get_num(const char **strp, unsigned int *num, unsigned int lastbit)
{
	const char *str = *strp;
	unsigned long long n;

	if (*str == 'N') {
		*num = lastbit;
		*strp = str + 1;
		return 0;
	}
	unsigned int len = _parse_integer(str, 10, &n);
	if (!len)
		return -EINVAL;
	if ((len & KSTRTOX_OVERFLOW) || n != (u32)n)
		return -EOVERFLOW;
	*num = (unsigned int)n;
	*strp = str + len;
	return 0;
}

int parse_region(const char **strp, struct region *r)
{
	unsigned int lastbit = r->nbits - 1;
	const char *str = *strp;
	int ret;

	if (tolower(str[0]) == 'a' && tolower(str[1]) == 'l' && tolower(str[2]) == 'l') {
		r->start = 0;
		r->end = lastbit;
		str += 3;
		goto check_pattern;
	}
	ret = get_num(&str, &r->start, lastbit);
	if (ret)
		return ret;
	if (end_of_region(*str)) {
		r->end = r->start;
		goto no_pattern;
	}
	if (*str != '-')
		return -EINVAL;
	str++;
	ret = get_num(&str, &r->end, lastbit);
	if (ret)
		return ret;
check_pattern:
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':')
		return -EINVAL;
	str++;
	ret = get_num(&str, &r->off, lastbit);
	if (ret)
		return ret;
	if (*str != '/')
		return -EINVAL;
	str++;
	ret = get_num(&str, &r->group_len, lastbit);
	if (ret)
		return ret;
	*strp = str;
	return 0;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	*strp = str;
	return 0;
}

int check_region(const struct region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

// The run starts are stepped in 64 bits so that a group length near 2^32
// cannot wrap back below the region's end.
void set_region(const struct region *r, unsigned long *bitmap)
{
	for (unsigned long start = r->start; start <= r->end; start += r->group_len)
		bitmap_set(bitmap, (unsigned int)start, min((unsigned long)r->end - start + 1, (unsigned long)r->off));
}

} // namespace

extern "C" int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct region r;

	r.nbits = nmaskbits > 0 ? (unsigned int)nmaskbits : 0;
	bitmap_zero(maskp, r.nbits);
	if (!buf)
		return 0;
	for (;;) {
		buf = skip_list_seps(buf);
		if (end_of_str(*buf))
			return 0;
		int ret = parse_region(&buf, &r);
		if (ret)
			return ret;
		ret = check_region(&r);
		if (ret)
			return ret;
		set_region(&r, maskp);
	}
}

extern "C" int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));

	return scnprintf(buf, len, list ? "%*pbl\n" : "%*pb\n", nmaskbits, maskp);
}
