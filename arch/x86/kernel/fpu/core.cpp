// Saving and restoring FPU register state, the per-task register image
// and its lazy reload, and kernel FPU sections.
//
// A user task's registers are live on CPU c exactly when c's
// fpu_fpregs_owner_ctx is its struct fpu and its last_cpu is c; otherwise
// its fpstate holds its state and TIF_FPU_RELOAD is set. The triple
// (registers, owner, TIF_FPU_RELOAD) changes only on the owning CPU with
// preemption off and, outside the context switch and the return to user
// mode (both with interrupts off), under the FPU lock: soft interrupts
// disabled, since softirqs may open kernel FPU sections. Kernel FPU
// sections do not nest, do not sleep and are not entered from NMI.
#include <arch/extable.h>
#include <arch/fpu.h>
#include <orvek/bug.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/string.h>

// Per CPU: the struct fpu whose state is in this CPU's registers (none
// when a kernel section or a boot-time restore changed them), and whether
// a kernel FPU section is open.
static DEFINE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);
static DEFINE_PER_CPU(bool, in_kernel_fpu);

#define FPU_NO_CPU 0xffffffffu
#define XFEATURE_MASK_AVX512_UPPER ((1ULL << XFEATURE_ZMM_Hi256) | (1ULL << XFEATURE_Hi16_ZMM))

static inline bool tsk_fpu_reload(const struct task_struct *t)
{
	return __atomic_load_n(&t->thread_info.flags, __ATOMIC_RELAXED) & _TIF_FPU_RELOAD;
}

static inline void set_tsk_fpu_reload(struct task_struct *t)
{
	__atomic_fetch_or(&t->thread_info.flags, _TIF_FPU_RELOAD, __ATOMIC_SEQ_CST);
}

static inline void clear_tsk_fpu_reload(struct task_struct *t)
{
	__atomic_fetch_and(&t->thread_info.flags, ~_TIF_FPU_RELOAD, __ATOMIC_SEQ_CST);
}

// Kernel threads and I/O workers never run user code: their registers are
// nobody's state and are never saved.
static inline bool tsk_has_user_fpu(const struct task_struct *t)
{
	return !(t->flags & (PF_KTHREAD | PF_IO_WORKER));
}

extern "C" void fpregs_lock(void)
{
	local_bh_disable();
}

extern "C" void fpregs_unlock(void)
{
	local_bh_enable();
}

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
	struct fpstate *fps = fpu->fpstate;

	save_fpstate_regs(fps);
	if (fpu_xsave_enabled() && (fps->regs.xsave.header.xfeatures & XFEATURE_MASK_AVX512_UPPER))
		fpu->avx512_timestamp = jiffies;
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

extern "C" void kernel_fpu_begin_mask(unsigned int kfpu_mask)
{
	preempt_disable();
	WARN_ON_ONCE(!irq_fpu_usable());
	WARN_ON_ONCE(this_cpu_read(in_kernel_fpu));
	this_cpu_write(in_kernel_fpu, true);
	if (tsk_has_user_fpu(current) && !tsk_fpu_reload(current)) {
		set_tsk_fpu_reload(current);
		save_fpregs_to_fpstate(&current->thread.fpu);
	}
	// Whoever's state the registers held, they are about to change.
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

static bool fpregs_state_valid(const struct fpu *fpu, unsigned int cpu)
{
	return this_cpu_read(fpu_fpregs_owner_ctx) == fpu && fpu->last_cpu == cpu;
}

extern "C" void fpregs_mark_activate(void)
{
	struct fpu *fpu = &current->thread.fpu;

	this_cpu_write(fpu_fpregs_owner_ctx, fpu);
	fpu->last_cpu = smp_processor_id();
	clear_tsk_fpu_reload(current);
}

extern "C" void fpregs_invalidate(void)
{
	this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);
}

extern "C" void fpregs_assert_state_consistent(void)
{
	if (tsk_fpu_reload(current) || !tsk_has_user_fpu(current))
		return;
	WARN_ON_ONCE(!fpregs_state_valid(&current->thread.fpu, smp_processor_id()));
}

// Loads current's user registers unless this CPU still holds them. Caller
// holds the FPU lock or has interrupts off.
extern "C" void fpregs_restore_userregs(void)
{
	struct fpu *fpu = &current->thread.fpu;
	unsigned int cpu = smp_processor_id();

	if (WARN_ON_ONCE(!tsk_has_user_fpu(current)))
		return;
	if (!fpregs_state_valid(fpu, cpu)) {
		// Protection keys stay out: PKRU is switched with the task.
		restore_fpregs_from_fpstate(fpu->fpstate, XFEATURE_MASK_FPSTATE);
		this_cpu_write(fpu_fpregs_owner_ctx, fpu);
		fpu->last_cpu = cpu;
	}
	clear_tsk_fpu_reload(current);
}

// The exit-to-user work calls this with interrupts off; the save and
// restore keep any caller safe all the same.
extern "C" void switch_fpu_return(void)
{
	unsigned long flags;

	local_irq_save(flags);
	fpregs_restore_userregs();
	local_irq_restore(flags);
}

// Context switch, interrupts off: prev's live registers go to its image
// and this CPU stays their owner, so that prev coming back here with no
// other user of the registers in between skips the reload.
extern "C" void switch_fpu_prepare(struct task_struct *prev, unsigned int cpu)
{
	if (tsk_fpu_reload(prev) || !tsk_has_user_fpu(prev))
		return;
	save_fpregs_to_fpstate(&prev->thread.fpu);
	prev->thread.fpu.last_cpu = cpu;
}

extern "C" void switch_fpu_finish(struct task_struct *next)
{
	set_tsk_fpu_reload(next);
}

extern "C" void fpstate_reset(struct fpu *fpu)
{
	struct fpstate *fps = &fpu->__fpstate;

	fpu->fpstate = fps;
	fps->size = fpu_kernel_cfg.default_size;
	fps->xfeatures = fpu_kernel_cfg.default_features;
	fps->user_size = fpu_user_cfg.default_size;
	fps->user_xfeatures = fpu_user_cfg.default_features;
	fps->xfd = init_fpstate.xfd;
	fpu->perm.__state_perm = fpu_kernel_cfg.default_features;
	fpu->perm.__state_size = fpu_kernel_cfg.default_size;
	fpu->perm.__user_state_size = fpu_user_cfg.default_size;
	fpu->guest_perm = fpu->perm;
}

// The initial register image: with XSAVE the legacy area and an empty
// header are enough, since a restore puts every component the header
// leaves out into its initial state.
static void fpstate_copy_init(struct fpstate *fps)
{
	size_t n = fpu_xsave_enabled() ? FXSAVE_SIZE + XSAVE_HDR_SIZE : fpu_kernel_cfg.default_size;

	memcpy(&fps->regs, &init_fpstate.regs, n);
}

// Fork: the child starts from a copy of its parent's live user registers
// (the default features only; dynamically enabled ones are caller-saved)
// and loads them before it first runs user code.
extern "C" int fpu_clone(struct task_struct *dst, unsigned long clone_flags, bool minimal)
{
	struct fpu *dst_fpu = &dst->thread.fpu;

	(void)clone_flags;
	dst_fpu->last_cpu = FPU_NO_CPU;
	fpstate_reset(dst_fpu);
	set_tsk_fpu_reload(dst);
	// A kernel thread's registers are nobody's state: a child it creates
	// starts clean like any kernel thread.
	if (minimal || !tsk_has_user_fpu(current)) {
		fpstate_copy_init(dst_fpu->fpstate);
		return 0;
	}
	fpregs_lock();
	if (tsk_fpu_reload(current))
		fpregs_restore_userregs();
	save_fpregs_to_fpstate(dst_fpu);
	fpregs_unlock();
	// The child starts with PASID in its initial state.
	if (fpu_xsave_enabled())
		dst_fpu->fpstate->regs.xsave.header.xfeatures &= ~XFEATURE_MASK_PASID;
	return 0;
}

// Exec: the new program starts from the initial state with the default
// features; the registers are loaded on the way to user mode.
extern "C" void fpu_flush_thread(void)
{
	struct fpu *fpu = &current->thread.fpu;

	fpstate_reset(fpu);
	fpregs_lock();
	fpu->last_cpu = FPU_NO_CPU;
	fpstate_copy_init(fpu->fpstate);
	set_tsk_fpu_reload(current);
	fpregs_unlock();
}

// Exit: a pending x87 exception of the dying program is dropped, and the
// CPU forgets the owner so that the task's memory may be reused.
extern "C" void fpu__drop(struct fpu *fpu)
{
	preempt_disable();
	if (fpu == &current->thread.fpu) {
		asm volatile("1: fwait\n"
			     "2:\n" _ASM_EXTABLE(1b, 2b));
		this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);
	}
	preempt_enable();
}

// Signal delivery: the handler starts with the user features in their
// initial state. The memory image is stale until the next save.
extern "C" void fpu__clear_user_states(void)
{
	fpregs_lock();
	restore_fpregs_from_fpstate(&init_fpstate, XFEATURE_MASK_USER_RESTORE);
	fpregs_mark_activate();
	fpregs_unlock();
}

extern "C" void fpu_sync_fpstate(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != &current->thread.fpu);
	fpregs_lock();
	if (!tsk_fpu_reload(current))
		save_fpregs_to_fpstate(fpu);
	fpregs_unlock();
}
