// Turning the user segment arrays of the vectored system calls into I/O
// iterators: copy the array in, validate it, clamp the total to the
// largest single transfer and build the iterator. Runs in the calling
// task and may sleep (user faults, allocation).
#include <orvek/compat.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>

namespace {

// One bulk copy, then the lengths: bit 63 set is refused.
int copy_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	if (copy_from_user(iov, uvec, nr_segs * sizeof(*uvec)))
		return -EFAULT;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		if ((ssize_t)iov[seg].iov_len < 0)
			return -EINVAL;
	}
	return 0;
}

// The whole array is checked against the user-space limit once, then read
// field by field; a length with bit 31 set is refused.
int copy_compat_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	const struct compat_iovec __user *uiov = (const struct compat_iovec __user *)uvec;

	if (!access_ok(uiov, nr_segs * sizeof(*uiov)))
		return -EFAULT;
	barrier_nospec();
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		compat_uptr_t buf;
		compat_size_t len;

		if (raw_copy_from_user(&len, &uiov[seg].iov_len, sizeof(len)) ||
		    raw_copy_from_user(&buf, &uiov[seg].iov_base, sizeof(buf)))
			return -EFAULT;
		if ((s32)len < 0)
			return -EINVAL;
		iov[seg].iov_base = (void __user *)(unsigned long)buf;
		iov[seg].iov_len = len;
	}
	return 0;
}

} // namespace

struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat)
{
	struct iovec *iov = fast_iov;

	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return (struct iovec *)ERR_PTR(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov)
			return (struct iovec *)ERR_PTR(-ENOMEM);
	}

	int ret = compat ? copy_compat_iovec_from_user(iov, uvec, nr_segs) : copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return (struct iovec *)ERR_PTR(ret);
	}
	return iov;
}

// A total above the largest single transfer is not an error: the excess
// is cut from the later segments.
ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat)
{
	struct iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	ssize_t total_len = 0;

	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	for (unsigned int seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;

		if (!access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > (size_t)(MAX_RW_COUNT - total_len)) {
			len = MAX_RW_COUNT - total_len;
			iov[seg].iov_len = len;
		}
		total_len += len;
	}

	iov_iter_init(i, type, iov, nr_segs, total_len);
	*iovp = iov == *iovp ? nullptr : iov;
	return total_len;
}

ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, in_compat_syscall());
}

int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i)
{
	if (len > (size_t)MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, rw, iov, 1, len);
	return 0;
}
