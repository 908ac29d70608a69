// Detection of the processor's random instructions.
#include <arch/archrandom.h>
#include <arch/processor.h>

bool x86_has_rdrand;
bool x86_has_rdseed;

extern "C" void x86_detect_random_insns(void)
{
	u32 eax, ebx, ecx, edx;

	cpuid(1, &eax, &ebx, &ecx, &edx);
	x86_has_rdrand = ecx & (1U << 30);
	if (cpuid_eax(0) >= 7) {
		cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
		x86_has_rdseed = ebx & (1U << 18);
	}
}
