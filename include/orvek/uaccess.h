// Moving bytes between kernel memory and the current task's user address
// space. A user range (start, length) is one with length at most
// TASK_SIZE_MAX and start at most TASK_SIZE_MAX - length; every helper
// checks its range so before touching user memory. Copies return the
// bytes NOT copied (callers turn a short copy into -EFAULT); a short
// _copy_from_user zero-fills the rest of the destination. All of these run
// in process context and may sleep while a user page is faulted in.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/types.h>

// Marks pointers into user space.
#define __user

// The top of the user address space: one 4096-byte page below 2^47.
#define TASK_SIZE_MAX 0x7ffffffff000UL
// The largest single transfer.
#define MAX_RW_COUNT 0x7ffff000L

static inline bool __access_ok(const void __user *ptr, unsigned long size)
{
	return size <= TASK_SIZE_MAX && (unsigned long)ptr <= TASK_SIZE_MAX - size;
}
#define access_ok(addr, size) __access_ok((const void __user *)(addr), (size))

// Keeps loads from running ahead of a range check under misprediction.
static __always_inline void barrier_nospec(void)
{
	__asm__ __volatile__("lfence" ::: "memory");
}

__BEGIN_DECLS

// The x86 entry code's fault-tolerant copies: each opens the user access
// window, copies up to the first byte that faults and returns the bytes
// left. n is below 2^31.
unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n);

// The memory allocators' hardened check that [ptr, ptr + n) lies within
// one valid kernel object; stops the system when it does not. It looks at
// where the object lies, never at its bytes (the destination of a copy
// from user space is not yet written when it is checked).
void __check_object_size(const void *ptr, unsigned long n, bool to_user) __attribute__((access(none, 1)));
// The memory allocators' copy of len user bytes into a new buffer of
// len + 1 bytes ending in a NUL; an error pointer (-ENOMEM, -EFAULT) on
// failure. Free with kfree.
void *memdup_user(const void __user *src, size_t len);
void *memdup_user_nul(const void __user *src, size_t len);

unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
// 1 when all size bytes at from are zero, 0 when one is not, -EFAULT when
// the range is not a user range or a read faults.
int check_zeroed_user(const void __user *from, size_t size);
// The string's length (dst then holds it and its NUL), count when no NUL
// lies within count bytes (dst unterminated), or -EFAULT.
long strncpy_from_user(char *dst, const char __user *src, long count);
// The length including the NUL; above count when no NUL lies within count
// bytes; 0 on any failure.
long strnlen_user(const char __user *str, long count);

__END_DECLS

// Sizes above INT_MAX are a caller's bug: nothing is touched, the
// destination is not cleared, and every byte is reported as not copied.
static inline bool copy_size_too_large(unsigned long n)
{
	static bool warned;

	if (likely(n <= (unsigned long)INT_MAX))
		return false;
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "------------[ cut here ]------------\n");
		printk(KERN_WARNING "user copy of %lu bytes refused\n", n);
	}
	return true;
}

[[nodiscard]] static __always_inline unsigned long copy_from_user(void *to, const void __user *from,
								  unsigned long n)
{
	if (copy_size_too_large(n))
		return n;
	__check_object_size(to, n, false);
	return _copy_from_user(to, from, n);
}

[[nodiscard]] static __always_inline unsigned long copy_to_user(void __user *to, const void *from,
								unsigned long n)
{
	if (copy_size_too_large(n))
		return n;
	__check_object_size(from, n, true);
	return _copy_to_user(to, from, n);
}


__BEGIN_DECLS
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
__END_DECLS
