// Small arithmetic helpers shared by every subsystem.
#pragma once

// <type_traits> for the signedness checks of min and max. It also brings
// in libstdc++'s configuration header, which undefines min and max: it must
// come before they are defined.
#include <type_traits>
#include <limits.h>

#include <orvek/compiler.h>
#include <orvek/types.h>

#define ALIGN(x, a) (((x) + ((__typeof__(x))(a)-1)) & ~((__typeof__(x))(a)-1))
#define ALIGN_DOWN(x, a) ((x) & ~((__typeof__(x))(a)-1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a)-1)) == 0)
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define round_up(x, y) ((((x)-1) | ((__typeof__(x))((y)-1))) + 1)
#define round_down(x, y) ((x) & ~((__typeof__(x))((y)-1)))

// min, max and clamp compare operands of the same signedness (after the
// usual promotions, so u8 and int mix). A signed operand meets an unsigned
// one only when it is a constant that is not negative: min(len, 16) is
// fine, min(len, some_int) does not compile, because the int would be
// converted and a negative value would wrap. State the type with min_t or
// max_t where the mix is intended.
template <typename T> constexpr bool __minmax_nonneg(T x)
{
	if constexpr (std::is_signed_v<T>)
		return x >= 0;
	else
		return true;
}
#define __minmax_fits(x, e) (!std::is_signed_v<decltype(+x)> || (__builtin_constant_p(e) && __minmax_nonneg(+(e))))
// Once the check has passed, both sides are compared in their common type
// (a constant that fits converts without changing its value).
#define __minmax_lt(x, y) ((std::remove_cv_t<__typeof__(true ? x : y)>)(x) < (std::remove_cv_t<__typeof__(true ? x : y)>)(y))
#define __minmax_check(x, y, a, b)                                                             \
	static_assert(std::is_signed_v<decltype(+x)> == std::is_signed_v<decltype(+y)> ||      \
			      (__minmax_fits(x, a) && __minmax_fits(y, b)),                    \
		      "min/max/clamp: signed and unsigned operands; use min_t/max_t")
#define min(a, b)                                  \
	({                                         \
		__typeof__(a) _a = (a);            \
		__typeof__(b) _b = (b);            \
		__minmax_check(_a, _b, a, b);      \
		__minmax_lt(_a, _b) ? _a : _b;     \
	})
#define max(a, b)                                  \
	({                                         \
		__typeof__(a) _a = (a);            \
		__typeof__(b) _b = (b);            \
		__minmax_check(_a, _b, a, b);      \
		__minmax_lt(_b, _a) ? _a : _b;     \
	})
#define min_t(t, a, b) ({ t _a = (a); t _b = (b); _a < _b ? _a : _b; })
#define max_t(t, a, b) ({ t _a = (a); t _b = (b); _a > _b ? _a : _b; })
#define clamp(v, lo, hi)                                        \
	({                                                      \
		__typeof__(v) _v = (v);                         \
		__typeof__(lo) _lo = (lo);                      \
		__typeof__(hi) _hi = (hi);                      \
		__minmax_check(_v, _lo, v, lo);                 \
		__minmax_check(_v, _hi, v, hi);                 \
		__typeof__(true ? _v : _lo) _m = __minmax_lt(_lo, _v) ? _v : _lo; \
		__minmax_lt(_m, _hi) ? _m : _hi;                \
	})

#define BIT(n) (1UL << (n))
#define BIT_ULL(n) (1ULL << (n))
#define BITS_PER_LONG 64
#define BITS_PER_BYTE 8

#define SZ_1K 0x400UL
#define SZ_4K 0x1000UL
#define SZ_64K 0x10000UL
#define SZ_1M 0x100000UL
#define SZ_2M 0x200000UL
#define SZ_16M 0x1000000UL
#define SZ_1G 0x40000000UL

#define U8_MAX ((u8)~0U)
#define U16_MAX ((u16)~0U)
#define U32_MAX ((u32)~0U)
#define U64_MAX ((u64)~0ULL)
#define S32_MAX ((s32)(U32_MAX >> 1))
#define S64_MAX ((s64)(U64_MAX >> 1))
#define S64_MIN ((s64)(-S64_MAX - 1))
// The compiler's own <limits.h> gives C++ the C99 long long limits only
// when the C library's header follows it, which the kernel build leaves out.
#ifndef LLONG_MAX
#define LLONG_MAX __LONG_LONG_MAX__
#define LLONG_MIN (-LLONG_MAX - 1LL)
#define ULLONG_MAX (LLONG_MAX * 2ULL + 1ULL)
#endif

// The boot stage, advanced by the start routine.
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};
__BEGIN_DECLS
extern enum system_states system_state;
__END_DECLS
