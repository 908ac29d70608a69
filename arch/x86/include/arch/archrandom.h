// The processor's random instructions. RDSEED draws from the conditioned
// entropy source, RDRAND from its generator; either may fail transiently
// (carry clear), so callers retry RDRAND a few times.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Set once at start-up from CPUID (leaf 1 ECX bit 30, leaf 7 EBX bit 18).
extern bool x86_has_rdrand;
extern bool x86_has_rdseed;
void x86_detect_random_insns(void);
__END_DECLS

#define RDRAND_RETRY_LOOPS 10

static inline bool rdrand_long(unsigned long *v)
{
	bool ok;

	if (!x86_has_rdrand)
		return false;
	for (int retry = RDRAND_RETRY_LOOPS; retry; retry--) {
		asm volatile("rdrand %[out]" : "=@ccc"(ok), [out] "=r"(*v));
		if (ok)
			return true;
	}
	return false;
}

static inline bool rdseed_long(unsigned long *v)
{
	bool ok;

	if (!x86_has_rdseed)
		return false;
	asm volatile("rdseed %[out]" : "=@ccc"(ok), [out] "=r"(*v));
	return ok;
}
