// The compiler's support routines for counting leading and trailing zero
// bits, for code generated without the bit-scan instructions in mind.
#include <orvek/bitops.h>

extern "C" {
int __clzsi2(int val);
int __clzdi2(long val);
int __ctzsi2(int val);
int __ctzdi2(long val);
}

// 32 for 0.
extern "C" int __clzsi2(int val)
{
	return 32 - fls((unsigned int)val);
}

// 64 for 0.
extern "C" int __clzdi2(long val)
{
	return 64 - fls64((u64)val);
}

// Counted on the sign-extended 64-bit value: the same count for any
// non-zero input. The result for 0 is not defined.
extern "C" int __ctzsi2(int val)
{
	return (int)__ffs64((u64)(long)val);
}

extern "C" int __ctzdi2(long val)
{
	return (int)__ffs64((u64)val);
}
