// Copying a NUL-terminated string from user space, eight bytes per step.
#include <orvek/errno.h>
#include <orvek/uaccess.h>

namespace {

constexpr unsigned long ONES = 0x0101010101010101UL;
constexpr unsigned long HIGHS = 0x8080808080808080UL;

// Non-zero exactly when a byte of w is zero; the lowest flagged byte is
// the first zero byte (flags above it may be spurious and are not used).
inline unsigned long zero_bytes(unsigned long w)
{
	return (w - ONES) & ~w & HIGHS;
}

// All-ones bytes below the first zero byte that z flags.
inline unsigned long bytes_before_zero(unsigned long z)
{
	return ((z - 1) & ~z) >> 7;
}

inline unsigned long zero_index(unsigned long mask)
{
	return (mask * 0x0001020304050608UL) >> 56;
}

// Reads the string at src (at most max bytes) into dst. A word read that
// faults may only have reached past the NUL into an unmapped page, so the
// rest is read byte by byte before the range is called bad.
long do_strncpy_from_user(char *dst, const char __user *src, unsigned long count,
			  unsigned long max)
{
	unsigned long res = 0;

	while (max >= sizeof(unsigned long)) {
		unsigned long c;

		if (raw_copy_from_user(&c, src + res, sizeof(c)))
			goto byte_at_a_time;
		unsigned long z = zero_bytes(c);
		if (z) {
			unsigned long mask = bytes_before_zero(z);
			c &= mask;
			__builtin_memcpy(dst + res, &c, sizeof(c));
			return (long)(res + zero_index(mask));
		}
		__builtin_memcpy(dst + res, &c, sizeof(c));
		res += sizeof(c);
		max -= sizeof(c);
	}

byte_at_a_time:
	while (max) {
		char c;

		if (raw_copy_from_user(&c, src + res, 1))
			return -EFAULT;
		dst[res] = c;
		if (!c)
			return (long)res;
		res++;
		max--;
	}

	// No NUL within count bytes: the caller sees count and treats the
	// string as too long. Short of count, the end of the user address
	// space cut the string off.
	if (res >= count)
		return (long)res;
	return -EFAULT;
}

} // namespace

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	unsigned long src_addr = (unsigned long)src;
	unsigned long max;

	if (unlikely(count <= 0))
		return 0;
	if (src_addr >= TASK_SIZE_MAX)
		return -EFAULT;
	max = TASK_SIZE_MAX - src_addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;

	__check_object_size(dst, (unsigned long)count, false);
	if (!access_ok(src, max))
		return -EFAULT;
	barrier_nospec();
	return do_strncpy_from_user(dst, src, (unsigned long)count, max);
}
