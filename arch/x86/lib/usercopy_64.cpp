// Block copies and clears of user memory. Each returns the bytes not done;
// the routines stop at the first byte that faults.
#include <arch/uaccess.h>
#include <orvek/uaccess.h>

extern "C" unsigned long copy_user_generic(void *to, const void *from, unsigned long len)
{
	unsigned long ret;
	asm volatile("call copy_user_generic_string"
		     : "=a"(ret), "+D"(to), "+S"(from), "+d"(len)
		     :
		     : "rcx", "memory", "cc");
	return ret;
}

extern "C" unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return copy_user_generic(to, (const void *)from, n);
}

extern "C" unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return copy_user_generic((void *)to, from, n);
}

extern "C" unsigned long __clear_user(void __user *to, unsigned long n)
{
	asm volatile("call clear_user_rep_good" : "+D"(to), "+c"(n) : : "rax", "rdx", "memory", "cc");
	return n;
}

extern "C" unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __clear_user(to, n);
}
