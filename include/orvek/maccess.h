// Non-faulting access to kernel memory: reads and writes that return an
// error instead of faulting on a bad address.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// 0, -ERANGE when the source may not be read this way (user half,
// vsyscall page, non-canonical), or -EFAULT on a fault; the bytes before
// a fault stay copied.
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
// 0 or -EFAULT.
long copy_to_kernel_nofault(void *dst, const void *src, size_t size);
// Copies a terminated string of at most count bytes; returns the bytes
// copied with the terminator, 0 for count <= 0, -ERANGE or -EFAULT.
long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count);
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
void __copy_overflow(int size, unsigned long count);
__END_DECLS
