// The 32-bit compatibility ABI: the layouts 32-bit callers pass and the
// test for a task that is inside a 32-bit system call.
#pragma once

#include <orvek/sched.h>
#include <orvek/types.h>

typedef u32 compat_uptr_t;
typedef u32 compat_size_t;

// One segment of a 32-bit caller's vector: the address is zero-extended,
// the length read as signed (bit 31 set is refused).
struct compat_iovec {
	compat_uptr_t iov_base;
	compat_size_t iov_len;
};
static_assert(sizeof(struct compat_iovec) == 8, "struct compat_iovec layout");
static_assert(__builtin_offsetof(struct compat_iovec, iov_len) == 4, "struct compat_iovec layout");

// True while the current task runs a 32-bit system call (a thread status
// bit kept by the entry code).
static inline bool in_compat_syscall(void)
{
	return task_in_compat_syscall(current);
}
