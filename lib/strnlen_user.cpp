// Measuring a NUL-terminated string in user space, eight bytes per step.
#include <orvek/uaccess.h>

namespace {

constexpr unsigned long ONES = 0x0101010101010101UL;
constexpr unsigned long HIGHS = 0x8080808080808080UL;

inline unsigned long zero_bytes(unsigned long w)
{
	return (w - ONES) & ~w & HIGHS;
}

inline unsigned long zero_index(unsigned long z)
{
	unsigned long mask = ((z - 1) & ~z) >> 7;
	return (mask * 0x0001020304050608UL) >> 56;
}

// Reads aligned words only, so that no read crosses into a page the
// string does not touch. The bytes before str in the first word are
// forced non-zero. A NUL in the last word read is found even past max,
// so the result may exceed count + 1; callers compare it with count.
long do_strnlen_user(const char __user *src, unsigned long count, unsigned long max)
{
	unsigned long align = (unsigned long)src & (sizeof(unsigned long) - 1);
	unsigned long res = 0;
	unsigned long c;

	src -= align;
	max += align;
	if (raw_copy_from_user(&c, src, sizeof(c)))
		return 0;
	if (align)
		c |= (1UL << (8 * align)) - 1;

	for (;;) {
		unsigned long z = zero_bytes(c);
		if (z)
			return (long)(res + zero_index(z) + 1 - align);
		res += sizeof(c);
		if (max <= sizeof(c))
			break;
		max -= sizeof(c);
		if (raw_copy_from_user(&c, src + res, sizeof(c)))
			return 0;
	}

	res -= align;
	if (res >= count)
		return (long)count + 1;
	return 0;
}

} // namespace

long strnlen_user(const char __user *str, long count)
{
	unsigned long src_addr = (unsigned long)str;
	unsigned long max;

	if (unlikely(count <= 0))
		return 0;
	if (src_addr >= TASK_SIZE_MAX)
		return 0;
	max = TASK_SIZE_MAX - src_addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;
	if (!access_ok(str, max))
		return 0;
	barrier_nospec();
	return do_strnlen_user(str, (unsigned long)count, max);
}
