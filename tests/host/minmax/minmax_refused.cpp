// Compiled once per case by the minmax_refuses_* tests, each of which
// expects the compilation to fail: a signed operand that is not a
// non-negative constant meets an unsigned one.
#include <orvek/kernel.h>

unsigned long refused(unsigned long len, int k, unsigned int u, long l)
{
	(void)len, (void)k, (void)u, (void)l;
#if defined(CASE_VAR)
	return min(len, k);
#elif defined(CASE_NEG_CONST)
	return max(len, -1);
#elif defined(CASE_CLAMP)
	return clamp(u, k, 10);
#elif defined(CASE_LONG)
	return min(u, l);
#else
	return min(len, 16); // the control: accepted
#endif
}
