// Checksums computed while copying, for kernel and user memory. A result
// of 0 means the copy faulted: a successful sum starts from 0xffffffff and
// can never end at 0.
#include <arch/checksum.h>
#include <arch/uaccess.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

extern "C" __wsum csum_partial_copy_generic(const void *src, void *dst, int len)
{
	if (len > 0 && copy_user_generic(dst, src, (unsigned long)len))
		return 0;
	return csum_partial(dst, len, ~0U);
}

extern "C" __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len)
{
	return csum_partial_copy_generic(src, dst, len);
}

extern "C" __wsum csum_and_copy_from_user(const void __user *src, void *dst, int len)
{
	if (len < 0 || !access_ok(src, (unsigned long)len))
		return 0;
	return csum_partial_copy_generic((const void *)src, dst, len);
}

extern "C" __wsum csum_and_copy_to_user(const void *src, void __user *dst, int len)
{
	if (len < 0 || !access_ok(dst, (unsigned long)len))
		return 0;
	if (len > 0 && copy_user_generic((void *)dst, src, (unsigned long)len))
		return 0;
	return csum_partial(src, len, ~0U);
}
