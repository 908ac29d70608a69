// The out-of-line block copies between kernel and user memory, and the
// test that a user range is all zero (used to accept larger versions of
// user structures). The fault-tolerant copying is the x86 entry code's.
#include <orvek/errno.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;

	if (likely(access_ok(from, n))) {
		barrier_nospec();
		res = raw_copy_from_user(to, from, n);
	}
	// The destination never keeps stale kernel bytes: what was not copied
	// (all of it for a bad range) reads as zero.
	if (unlikely(res))
		memset((char *)to + (n - res), 0, res);
	return res;
}

unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return raw_copy_to_user(to, from, n);
}

// Whole aligned words are read, so up to 7 bytes before and after the
// range are read (never across a page) and masked off; memory is
// little-endian, so the bytes before the range are a word's low bytes.
int check_zeroed_user(const void __user *from, size_t size)
{
	unsigned long val;
	unsigned long align = (unsigned long)from & (sizeof(unsigned long) - 1);

	if (unlikely(size == 0))
		return 1;

	from = (const char __user *)from - align;
	size += align;
	if (!access_ok(from, size) || size < align)
		return -EFAULT;
	barrier_nospec();

	if (raw_copy_from_user(&val, from, sizeof(val)))
		return -EFAULT;
	if (align)
		val &= ~0UL << (8 * align);

	while (size > sizeof(unsigned long)) {
		if (unlikely(val))
			goto done;
		from = (const char __user *)from + sizeof(unsigned long);
		size -= sizeof(unsigned long);
		if (raw_copy_from_user(&val, from, sizeof(val)))
			return -EFAULT;
	}
	if (size < sizeof(unsigned long))
		val &= ~0UL >> (8 * (sizeof(unsigned long) - size));
done:
	return val == 0;
}
