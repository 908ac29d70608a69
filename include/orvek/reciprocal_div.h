// Division of 32-bit values by an invariant divisor through a precomputed
// multiplier and two shifts, cheaper than a division instruction when the
// same divisor is used many times.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// The refined form for dividends of at most prec significant bits.
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m; // the true multiplier is m + 2^32
};

__BEGIN_DECLS
struct reciprocal_value reciprocal_value(u32 d);
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
__END_DECLS

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}
