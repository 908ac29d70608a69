// Division by repeated subtraction, for callers whose quotient is known to
// be small (time normalisation), where it beats a division instruction.
#include <orvek/bug.h>
#include <orvek/math64.h>

extern "C" u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	// A zero divisor would never leave the loop.
	if (WARN_ON_ONCE(divisor == 0)) {
		*remainder = dividend;
		return 0;
	}
	while (dividend >= divisor) {
		// The compiler must not turn the loop back into a division.
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}
