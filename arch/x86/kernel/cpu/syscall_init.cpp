// The SYSCALL and SYSENTER machine-specific registers of each CPU.
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/syscall.h>

#define MSR_STAR 0xc0000081
#define MSR_LSTAR 0xc0000082
#define MSR_CSTAR 0xc0000083
#define MSR_SYSCALL_MASK 0xc0000084
#define MSR_IA32_SYSENTER_CS 0x174
#define MSR_IA32_SYSENTER_ESP 0x175
#define MSR_IA32_SYSENTER_EIP 0x176

// SYSCALL loads CS 0x10 (SS 0x18); a 64-bit SYSRET loads CS 0x33 and
// SS 0x2b, a 32-bit one CS 0x23.
#define STAR_SELECTORS 0x00230010UL
// CF PF AF ZF SF TF IF DF OF IOPL NT RF AC ID are clear in the kernel.
#define SYSCALL_FLAGS_MASK 0x257fd5UL

extern "C" const char entry_SYSCALL_64[], ignore_sysret[];

extern "C" void syscall_init(void)
{
	wrmsrl(MSR_STAR, STAR_SELECTORS << 32);
	wrmsrl(MSR_LSTAR, (unsigned long)entry_SYSCALL_64);
	// Temporary: the 32-bit SYSCALL and SYSENTER entries return through
	// the vDSO and arrive with it. Until then a 32-bit SYSCALL fails with
	// -ENOSYS, and SYSENTER (with a null code selector) faults.
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL)
		wrmsrl(MSR_CSTAR, (unsigned long)ignore_sysret);
	wrmsrl(MSR_IA32_SYSENTER_CS, 0);
	wrmsrl(MSR_IA32_SYSENTER_ESP, 0);
	wrmsrl(MSR_IA32_SYSENTER_EIP, 0);
	wrmsrl(MSR_SYSCALL_MASK, SYSCALL_FLAGS_MASK);
}
