// The segment arrays of the vectored system calls (readv, writev, preadv2,
// pwritev2, vmsplice, sendmsg and recvmsg headers): one user buffer each.
#pragma once

#include <stddef.h>

struct iovec {
	void *iov_base; // user address
	size_t iov_len; // read as signed: a length with bit 63 set is refused
};

// Segments a vectored call may pass; the fast count the read and write
// paths keep on their stacks.
#define UIO_MAXIOV 1024
#define UIO_FASTIOV 8

#ifdef __cplusplus
static_assert(sizeof(struct iovec) == 16, "struct iovec layout");
static_assert(__builtin_offsetof(struct iovec, iov_base) == 0, "struct iovec layout");
static_assert(__builtin_offsetof(struct iovec, iov_len) == 8, "struct iovec layout");
#else
_Static_assert(sizeof(struct iovec) == 16, "struct iovec layout");
#endif
