// 64-bit division helpers. On x86-64 a 64-bit division is one instruction;
// these keep the names and argument orders that callers use.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Quotient by repeated subtraction, for quotients known to be small.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
__END_DECLS

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	return dividend / divisor;
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}

static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}

static inline s64 div64_s64(s64 dividend, s64 divisor)
{
	return dividend / divisor;
}

static inline u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}

static inline u64 mul_u32_u32(u32 a, u32 b)
{
	return (u64)a * b;
}

// Divides n in place and yields the remainder.
#define do_div(n, base)                                  \
	({                                               \
		u32 __base = (base);                     \
		u32 __rem = (u32)((n) % __base);         \
		(n) = (n) / __base;                      \
		__rem;                                   \
	})
