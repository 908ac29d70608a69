// x86 user-memory access: the register-interface single-value routines
// and the block copy and clear routines behind raw_copy_*_user.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

__BEGIN_DECLS
unsigned long clear_user(void __user *to, unsigned long n);
unsigned long __clear_user(void __user *to, unsigned long n);
unsigned long copy_user_generic(void *to, const void *from, unsigned long len);
__END_DECLS

// Reads one value of 1, 2, 4 or 8 bytes; 0 or -EFAULT (and val 0).
#define __get_user_size_call(size, ptr, val)                                                     \
	({                                                                                       \
		long __ret;                                                                      \
		unsigned long __val;                                                             \
		asm volatile("call __get_user_" #size                                            \
			     : "=a"(__ret), "=d"(__val)                                          \
			     : "0"((unsigned long)(ptr))                                         \
			     : "memory", "cc");                                                  \
		(val) = (__typeof__(val))__val;                                                  \
		__ret;                                                                           \
	})

// Writes one value of 1, 2, 4 or 8 bytes; 0 or -EFAULT.
#define __put_user_size_call(size, ptr, val)                                                     \
	({                                                                                       \
		long __ret;                                                                      \
		asm volatile("call __put_user_" #size                                            \
			     : "=c"(__ret)                                                       \
			     : "a"((unsigned long)(val)), "0"((unsigned long)(ptr))              \
			     : "rbx", "memory", "cc");                                           \
		(int)__ret;                                                                      \
	})

#define get_user(x, ptr)                                                                         \
	({                                                                                       \
		long __gu;                                                                       \
		switch (sizeof(*(ptr))) {                                                        \
		case 1: __gu = __get_user_size_call(1, ptr, x); break;                           \
		case 2: __gu = __get_user_size_call(2, ptr, x); break;                           \
		case 4: __gu = __get_user_size_call(4, ptr, x); break;                           \
		default: __gu = __get_user_size_call(8, ptr, x); break;                          \
		}                                                                                \
		(int)__gu;                                                                       \
	})

#define put_user(x, ptr)                                                                         \
	({                                                                                       \
		int __pu;                                                                        \
		switch (sizeof(*(ptr))) {                                                        \
		case 1: __pu = __put_user_size_call(1, ptr, x); break;                           \
		case 2: __pu = __put_user_size_call(2, ptr, x); break;                           \
		case 4: __pu = __put_user_size_call(4, ptr, x); break;                           \
		default: __pu = __put_user_size_call(8, ptr, x); break;                          \
		}                                                                                \
		__pu;                                                                            \
	})
