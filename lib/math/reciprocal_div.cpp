// Reciprocals for division by an invariant 32-bit divisor.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/kernel.h>
#include <orvek/reciprocal_div.h>

extern "C" struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;

	// No reciprocal of 0 exists; hand back that of 1 rather than trap.
	if (WARN_ON_ONCE(d == 0))
		d = 1;

	// l = ceil(log2 d); for l = 32 the product stays below 2^63.
	int l = fls(d - 1);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;

	R.m = (u32)m;
	R.sh1 = (u8)(l < 1 ? l : 1);
	R.sh2 = (u8)(l - 1 > 0 ? l - 1 : 0);
	return R;
}

extern "C" struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R = {};

	if (WARN_ON_ONCE(d == 0))
		return R;

	int l = fls(d - 1);
	// 2^(32 + l) would need 65 bits: such divisors are not supported, and
	// no multiplier is computed for them.
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, __func__)) {
		R.exp = 32;
		return R;
	}

	// Dividends have at least one and at most 32 significant bits; with
	// l <= 31 the numerators below stay under 2^64.
	int bits = prec < 1 ? 1 : prec;
	int lo_shift = 32 + l - bits;
	u64 mlow = (1ULL << (32 + l)) / d;
	u64 mhigh = ((1ULL << (32 + l)) + (lo_shift >= 0 ? 1ULL << lo_shift : 0)) / d;

	int post = l;
	for (; post > 0; post--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = (u8)post;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > U32_MAX;
	return R;
}
