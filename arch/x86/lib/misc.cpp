// The decimal width of a number.
#include <arch/cpu_sig.h>

// Characters val takes in decimal, a minus sign included.
extern "C" int num_digits(int val)
{
	long v = val;
	int d = 1;
	if (v < 0) {
		d++;
		v = -v;
	}
	for (long m = 10; m <= v; m *= 10)
		d++;
	return d;
}
