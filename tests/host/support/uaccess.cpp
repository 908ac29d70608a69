// Host stand-in for the user-memory helpers built on the copy primitives:
// the copy itself is the test's (its own double of the primitive, or the
// real out-of-line copy over a double of the entry code's). Weak, so that
// a test linking the real helpers gets those. Test-only.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>

// A weak reference: the fuzz targets link every file of the stand-in, and
// those that never copy from user memory have no copy primitive.
extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
	__attribute__((weak));

// No object bounds on the host: the sanitizers check the copies.
extern "C" __attribute__((weak)) void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	(void)ptr;
	(void)n;
	(void)to_user;
}

extern "C" __attribute__((weak)) void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (_copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}
