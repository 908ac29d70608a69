// The user copy rules of struct sched_attr: the extensible-structure read
// of sched_setattr(2) and the copy-out of sched_getattr(2). Kept apart from
// the policy code so that it can be tested alone.
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include "sched_attr.h"
#include <orvek/uaccess.h>

#define SCHED_ATTR_MAX_SIZE 4096

extern "C" int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr)
{
	u32 size;
	int ret;

	*attr = {};
	if (copy_from_user(&size, &uattr->size, sizeof(size)))
		return -EFAULT;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > SCHED_ATTR_MAX_SIZE)
		goto err_size;
	if (size > sizeof(*attr)) {
		ret = check_zeroed_user((const char __user *)uattr + sizeof(*attr), size - sizeof(*attr));
		if (ret < 0)
			return ret;
		if (!ret)
			goto err_size;
	}
	if (copy_from_user(attr, uattr, min_t(size_t, size, sizeof(*attr))))
		return -EFAULT;
	attr->size = size;
	if ((attr->sched_flags & SCHED_FLAG_UTIL_CLAMP) && size < SCHED_ATTR_SIZE_VER1)
		return -EINVAL;
	attr->sched_nice = clamp(attr->sched_nice, (s32)-20, (s32)19);
	return 0;

err_size:
	size = sizeof(*attr);
	// The size is a hint to the caller; a fault writing it changes nothing.
	(void)copy_to_user(&uattr->size, &size, sizeof(size));
	return -E2BIG;
}

extern "C" int sched_attr_copy_to_user(struct sched_attr __user *uattr, struct sched_attr *kattr,
				       unsigned int usize)
{
	unsigned int ksize = sizeof(*kattr);

	if (!access_ok(uattr, usize))
		return -EFAULT;
	kattr->size = min_t(unsigned int, usize, ksize);
	if (copy_to_user(uattr, kattr, kattr->size))
		return -EFAULT;
	return 0;
}
