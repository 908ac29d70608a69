// The sequence-file engine copies through an iterator; these cases reach
// it only through seq_read, whose iterator is one user buffer.
#include <orvek/uio.h>

#include <cstdlib>

extern "C" size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (i->iter_type != ITER_UBUF)
		abort();
	if (bytes > i->count)
		bytes = i->count;
	size_t left = _copy_to_user(static_cast<char __user *>(i->ubuf) + i->iov_offset, addr, bytes);
	size_t done = bytes - left;
	i->iov_offset += done;
	i->count -= done;
	return done;
}
