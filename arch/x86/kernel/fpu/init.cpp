// FPU start-up: the boot processor's discovery and every CPU's set-up.
#include <arch/fpu.h>
#include <arch/processor.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/string.h>

#define X86_CR0_EM (1UL << 2)
#define X86_CR0_TS (1UL << 3)
#define X86_CR4_OSFXSR (1UL << 9)
#define X86_CR4_OSXMMEXCPT (1UL << 10)

// The MXCSR bits the processor accepts.
u32 mxcsr_feature_mask = 0xffffffffu;

static inline void native_write_cr0_fpu(unsigned long v)
{
	asm volatile("mov %0, %%cr0" : : "r"(v) : "memory");
}

extern "C" void fpu__init_cpu(void)
{
	unsigned long flags;
	local_irq_save(flags);
	cr4_set_bits(X86_CR4_OSFXSR | X86_CR4_OSXMMEXCPT);
	local_irq_restore(flags);
	native_write_cr0_fpu(native_read_cr0() & ~(X86_CR0_TS | X86_CR0_EM));
	asm volatile("fninit");
	fpu__init_cpu_xstate();
}

static void __init fpu__init_system_mxcsr(void)
{
	static struct fxregs_state fx_scratch __aligned(16);
	memset(&fx_scratch, 0, sizeof(fx_scratch));
	asm volatile("fxsaveq %0" : "=m"(fx_scratch));
	u32 mask = fx_scratch.mxcsr_mask;
	if (mask == 0)
		mask = 0x0000ffbf;
	mxcsr_feature_mask &= mask;
}

// CPUID is always present on x86-64, so the probe for a bare x87 without
// it never applies here.
extern "C" void __init fpu__init_system(void)
{
	fpu__init_cpu();
	fpstate_init_user(&init_fpstate);
	fpu__init_system_mxcsr();

	fpu_kernel_cfg.max_size = FXSAVE_SIZE;
	fpu_kernel_cfg.default_size = FXSAVE_SIZE;
	fpu_user_cfg.max_size = FXSAVE_SIZE;
	fpu_user_cfg.default_size = FXSAVE_SIZE;
	fpu_kernel_cfg.legacy_features = XFEATURE_MASK_FPSSE;
	fpu_user_cfg.legacy_features = XFEATURE_MASK_FPSSE;
	fpu__init_system_xstate(FXSAVE_SIZE);
	// The boot task is a kernel thread; its record is still kept valid.
	fpstate_reset(&current->thread.fpu);
}
