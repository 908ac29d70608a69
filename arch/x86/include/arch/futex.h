// Atomic access to a futex word in user memory. Callers hold a futex
// bucket lock and have page faults disabled: a fault ends the access with
// -EFAULT through the exception table instead of sleeping, and the caller
// faults the page in after dropping its locks.
#pragma once

#include <arch/extable.h>
#include <orvek/errno.h>
#include <orvek/types.h>
#include <orvek/uaccess.h>

// Exchanges oldval for newval in *uaddr; *uval receives the value found.
static inline int futex_atomic_cmpxchg_inatomic(u32 *uval, u32 __user *uaddr, u32 oldval, u32 newval)
{
	int ret = 0;

	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	asm volatile("1:	lock cmpxchgl %[nv], %[mem]\n"
		     "	jmp 3f\n"
		     "2:	movl %[efault], %[ret]\n"
		     "3:\n"
		     _ASM_EXTABLE(1b, 2b)
		     : [ret] "+r"(ret), "+a"(oldval), [mem] "+m"(*(u32 *)uaddr)
		     : [nv] "r"(newval), [efault] "i"(-EFAULT)
		     : "memory", "cc");
	*uval = oldval;
	return ret;
}
