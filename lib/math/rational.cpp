// Best rational approximation by the continued-fraction expansion.
#include <orvek/kernel.h>
#include <orvek/rational.h>

// The convergents p/q of n/d are computed until one exceeds a limit; then
// the best semi-convergent between the last two fitting convergents is
// taken when it is closer than the last convergent.
extern "C" void rational_best_approximation(unsigned long given_numerator,
					    unsigned long given_denominator,
					    unsigned long max_numerator,
					    unsigned long max_denominator,
					    unsigned long *best_numerator,
					    unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, n1 = 1, d0 = 1, d1 = 0;

	for (;;) {
		if (d == 0)
			break;

		unsigned long dp = d;
		unsigned long a = n / d;
		d = n % d;
		n = dp;

		// Convergents never exceed the reduced fraction, so these
		// products do not wrap.
		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ULONG_MAX;

			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1)
				t = min(t, (max_numerator - n0) / n1);

			// Semi-convergent when it is the first term, when t is
			// more than half of a, or when exactly half and the
			// semi-convergent is the closer one. The products are
			// compared in 128 bits: both factors may use all 64.
			if (!d1 || 2 * (unsigned __int128)t > a ||
			    (2 * (unsigned __int128)t == a &&
			     (unsigned __int128)d0 * dp > (unsigned __int128)d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
