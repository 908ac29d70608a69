// Shared by the two decision policies.
#pragma once

#include <orvek/types.h>

// More than a 10 percent change of val against a non-zero ref.
static inline bool dim_significant_diff(int val, int ref)
{
	if (!ref)
		return false;
	s64 diff = (s64)val - ref;
	if (diff < 0)
		diff = -diff;
	return 100 * diff / ref > 10;
}
