// Saving and restoring FPU register state, and kernel FPU sections.
//
// The FPU lock is the disabling of soft interrupts on this CPU; kernel
// FPU sections do not nest, do not sleep and are not entered from NMI.
#include <arch/fpu.h>
#include <orvek/bug.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>

// Per CPU: the struct fpu whose state is in this CPU's registers (none
// when a kernel section or a boot-time restore changed them), and whether
// a kernel FPU section is open.
static DEFINE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);
static DEFINE_PER_CPU(bool, in_kernel_fpu);

static inline void xsave_insn(struct xregs_state *xs, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);
	if (fpu_has_xsaves())
		asm volatile("xsaves64 %0" : "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
	else if (fpu_has_xsavec())
		asm volatile("xsavec64 %0" : "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
	else if (fpu_has_xsaveopt())
		asm volatile("xsaveopt64 %0" : "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
	else
		asm volatile("xsave64 %0" : "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
}

static inline void xrstor_insn(struct xregs_state *xs, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);
	if (fpu_has_xsaves())
		asm volatile("xrstors64 %0" : : "m"(*xs), "a"(lo), "d"(hi) : "memory");
	else
		asm volatile("xrstor64 %0" : : "m"(*xs), "a"(lo), "d"(hi) : "memory");
}

static void save_fpstate_regs(struct fpstate *fpstate)
{
	if (fpu_xsave_enabled())
		xsave_insn(&fpstate->regs.xsave, fpstate->xfeatures);
	else
		asm volatile("fxsaveq %0" : "=m"(fpstate->regs.fxsave));
}

extern "C" void save_fpregs_to_fpstate(struct fpu *fpu)
{
	save_fpstate_regs(fpu->fpstate);
}

extern "C" void restore_fpregs_from_fpstate(struct fpstate *fpstate, u64 mask)
{
	if (fpu_xsave_enabled()) {
		mask &= fpu_kernel_cfg.max_features;
		xrstor_insn(&fpstate->regs.xsave, mask);
	} else {
		asm volatile("fxrstorq %0" : : "m"(fpstate->regs.fxsave));
	}
}

extern "C" void fpstate_init_user(struct fpstate *fpstate)
{
	if (fpu_has_xsaves())
		fpstate->regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | fpstate->xfeatures;
	fpstate->regs.fxsave.cwd = 0x37f;
	fpstate->regs.fxsave.mxcsr = MXCSR_DEFAULT;
}

extern "C" bool irq_fpu_usable(void)
{
	if (WARN_ON_ONCE(preempt_count() & (NMI_OFFSET * 0xf)))
		return false;
	if (this_cpu_read(in_kernel_fpu))
		return false;
	if (!(preempt_count() & (HARDIRQ_OFFSET * 0xf)))
		return true;
	return !(preempt_count() & (SOFTIRQ_OFFSET * 0xff));
}

// Saving the current user thread's live registers joins here when tasks
// carry their FPU state; until then no task owns the registers.
extern "C" void kernel_fpu_begin_mask(unsigned int kfpu_mask)
{
	preempt_disable();
	WARN_ON_ONCE(!irq_fpu_usable());
	WARN_ON_ONCE(this_cpu_read(in_kernel_fpu));
	this_cpu_write(in_kernel_fpu, true);
	this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);
	if (kfpu_mask & KFPU_MXCSR) {
		u32 mxcsr = MXCSR_DEFAULT;
		asm volatile("ldmxcsr %0" : : "m"(mxcsr));
	}
	if (kfpu_mask & KFPU_387)
		asm volatile("fninit");
}

extern "C" void kernel_fpu_end(void)
{
	WARN_ON_ONCE(!this_cpu_read(in_kernel_fpu));
	this_cpu_write(in_kernel_fpu, false);
	preempt_enable();
}

// The lazy reload on the way to user mode joins here when tasks carry
// their FPU state; until then no task has state to reload.
extern "C" void switch_fpu_return(void)
{
}
