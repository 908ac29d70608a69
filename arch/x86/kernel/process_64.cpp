// 64-bit process control: FS and GS bases, the arch_prctl system call and
// CPUID faulting.
#include <arch/desc.h>
#include <arch/fpu.h>
#include <arch/io_bitmap.h>
#include <arch/prctl.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/setup.h>
#include <arch/switch_to.h>
#include <arch/thread_info.h>
#include <arch/tls.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/personality.h>

#define TASK_SIZE_MAX 0x7ffffffff000UL

extern "C" bool x86_fsgsbase_enabled;
#define MSR_MISC_FEATURES_ENABLES 0x140
#define TIF_NOCPUID 15

// The last value written to MSR 0x140 on this CPU (bit 0: CPUID faulting).
static unsigned long msr_misc_features_shadow;

static bool cpu_has_cpuid_fault(void)
{
	// Intel's platform-info MSR (0xce) bit 32 reports CPUID faulting; this
	// kernel runs on processors that do not offer it.
	return false;
}

static void set_cpuid_faulting(bool on)
{
	msr_misc_features_shadow = (msr_misc_features_shadow & ~1UL) | (on ? 1UL : 0UL);
	wrmsrl(MSR_MISC_FEATURES_ENABLES, msr_misc_features_shadow);
}

static void disable_cpuid(void)
{
	preempt_disable();
	if (!(__atomic_fetch_or(&current->thread_info.flags, 1UL << TIF_NOCPUID, __ATOMIC_SEQ_CST) &
	      (1UL << TIF_NOCPUID)))
		set_cpuid_faulting(true);
	preempt_enable();
}

extern "C" void enable_cpuid(void)
{
	preempt_disable();
	if (__atomic_fetch_and(&current->thread_info.flags, ~(1UL << TIF_NOCPUID), __ATOMIC_SEQ_CST) &
	    (1UL << TIF_NOCPUID))
		set_cpuid_faulting(false);
	preempt_enable();
}

static inline unsigned short read_seg_fs(void)
{
	unsigned short s;
	asm volatile("mov %%fs, %0" : "=r"(s));
	return s;
}

static inline unsigned short read_seg_gs(void)
{
	unsigned short s;
	asm volatile("mov %%gs, %0" : "=r"(s));
	return s;
}

static long get_cpuid_mode(void)
{
	return !(current->thread_info.flags & (1UL << TIF_NOCPUID));
}

static long set_cpuid_mode(unsigned long cpuid_enabled)
{
	if (!cpu_has_cpuid_fault())
		return -ENODEV;
	if (cpuid_enabled)
		enable_cpuid();
	else
		disable_cpuid();
	return 0;
}

// The inactive GS base: while in the kernel, the user's GS base sits in
// MSR_KERNEL_GS_BASE until the next SWAPGS.
static void write_user_gsbase(unsigned long gsbase)
{
	wrmsrl(MSR_KERNEL_GS_BASE, gsbase);
}

static unsigned long read_user_gsbase(void)
{
	return native_read_msr(MSR_KERNEL_GS_BASE);
}

extern "C" long x86_fsbase_read_task(struct task_struct *task)
{
	if (task == current)
		return (long)native_read_msr(MSR_FS_BASE);
	return (long)task->thread.fsbase;
}

extern "C" long x86_gsbase_read_task(struct task_struct *task)
{
	if (task == current)
		return (long)read_user_gsbase();
	return (long)task->thread.gsbase;
}

static long set_fsgs_base(struct task_struct *task, bool fs, unsigned long base)
{
	if (base >= TASK_SIZE_MAX)
		return -EPERM;
	preempt_disable();
	if (task == current) {
		if (fs) {
			asm volatile("mov %0, %%fs" : : "r"(0));
			wrmsrl(MSR_FS_BASE, base);
			task->thread.fsbase = base;
		} else {
			asm_load_gs_index(0);
			write_user_gsbase(base);
			task->thread.gsbase = base;
		}
	} else if (fs) {
		task->thread.fsindex = 0;
		task->thread.fsbase = base;
	} else {
		task->thread.gsindex = 0;
		task->thread.gsbase = base;
	}
	preempt_enable();
	return 0;
}

extern "C" long do_arch_prctl_64(struct task_struct *task, int option, unsigned long arg2)
{
	switch (option) {
	case ARCH_SET_GS:
		return set_fsgs_base(task, false, arg2);
	case ARCH_SET_FS:
		return set_fsgs_base(task, true, arg2);
	case ARCH_GET_FS: {
		unsigned long base = (unsigned long)x86_fsbase_read_task(task);
		return copy_to_user((void __user *)arg2, &base, sizeof(base)) ? -EFAULT : 0;
	}
	case ARCH_GET_GS: {
		unsigned long base = (unsigned long)x86_gsbase_read_task(task);
		return copy_to_user((void __user *)arg2, &base, sizeof(base)) ? -EFAULT : 0;
	}
	default:
		return -EINVAL;
	}
}

// Codes shared with 32-bit callers.
extern "C" long do_arch_prctl_common(int option, unsigned long arg2)
{
	switch (option) {
	case ARCH_GET_CPUID:
		return get_cpuid_mode();
	case ARCH_SET_CPUID:
		return set_cpuid_mode(arg2);
	case ARCH_GET_XCOMP_SUPP:
	case ARCH_GET_XCOMP_PERM:
	case ARCH_REQ_XCOMP_PERM:
	case ARCH_GET_XCOMP_GUEST_PERM:
	case ARCH_REQ_XCOMP_GUEST_PERM:
		return fpu_xstate_prctl(option, arg2);
	default:
		return -EINVAL;
	}
}

extern "C" long __x64_sys_arch_prctl(const struct pt_regs *regs)
{
	int option = (int)regs->di;
	unsigned long arg2 = regs->si;
	long ret = do_arch_prctl_64(current, option, arg2);
	if (ret == -EINVAL)
		ret = do_arch_prctl_common(option, arg2);
	return ret;
}

extern "C" long __ia32_compat_sys_arch_prctl(const struct pt_regs *regs)
{
	return do_arch_prctl_common((int)regs->bx, regs->cx & 0xffffffffUL);
}

// The inactive (user) GS base through SWAPGS; interrupts are off, so
// nothing can run between the two SWAPGS with the wrong base.
static unsigned long rdgsbase_inactive(void)
{
	unsigned long base;
	asm volatile("swapgs\n\trdgsbase %0\n\tswapgs" : "=r"(base) : : "memory");
	return base;
}

static void wrgsbase_inactive(unsigned long base)
{
	asm volatile("swapgs\n\twrgsbase %0\n\tswapgs" : : "r"(base) : "memory");
}

// Without FSGSBASE a non-null selector implies its base; a null one
// keeps the base saved with it.
static void save_base_legacy(unsigned short selector, unsigned long *base)
{
	if (selector)
		*base = 0;
}

static void load_seg_legacy(unsigned short prev_index, unsigned long prev_base, unsigned short next_index,
			    unsigned long next_base, bool fs)
{
	if (next_index > 3) {
		if (fs)
			asm volatile("mov %0, %%fs" : : "r"(next_index));
		else
			asm_load_gs_index(next_index);
		return;
	}
	if (next_base) {
		if (prev_index != next_index) {
			if (fs)
				asm volatile("mov %0, %%fs" : : "r"(next_index));
			else
				asm_load_gs_index(next_index);
		}
		if (fs)
			wrmsrl(MSR_FS_BASE, next_base);
		else
			write_user_gsbase(next_base);
		return;
	}
	if (prev_index | next_index | prev_base) {
		if (fs)
			asm volatile("mov %0, %%fs" : : "r"(next_index));
		else
			asm_load_gs_index(next_index);
	}
}

#define TIF_NOTSC 16
#define X86_CR4_TSD (1UL << 2)

static void __switch_to_xtra(struct task_struct *prev, struct task_struct *next)
{
	unsigned long tifp = prev->thread_info.flags, tifn = next->thread_info.flags;

	// The next return to user mode installs what the new thread needs.
	if (tifp & _TIF_IO_BITMAP_VALID)
		this_cpu_ptr(&cpu_tss_rw)->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	if (tifp & _TIF_USER_RETURN_NOTIFIERS) {
		__atomic_fetch_and(&prev->thread_info.flags, ~_TIF_USER_RETURN_NOTIFIERS, __ATOMIC_SEQ_CST);
		__atomic_fetch_or(&next->thread_info.flags, _TIF_USER_RETURN_NOTIFIERS, __ATOMIC_SEQ_CST);
	}
	if ((tifp ^ tifn) & (1UL << TIF_NOTSC)) {
		if (tifn & (1UL << TIF_NOTSC))
			cr4_set_bits(X86_CR4_TSD);
		else
			cr4_clear_bits(X86_CR4_TSD);
	}
	if ((tifp ^ tifn) & (1UL << TIF_NOCPUID))
		set_cpuid_faulting(tifn & (1UL << TIF_NOCPUID));
}

// Runs on next's stack with interrupts disabled, after __switch_to_asm
// moved stacks. Returns prev into next's context.
extern "C" struct task_struct *__switch_to(struct task_struct *prev_p, struct task_struct *next_p)
{
	struct thread_struct *prev = &prev_p->thread, *next = &next_p->thread;

	switch_fpu_prepare(prev_p, smp_processor_id());

	prev->fsindex = read_seg_fs();
	prev->gsindex = read_seg_gs();
	if (x86_fsgsbase_enabled) {
		asm volatile("rdfsbase %0" : "=r"(prev->fsbase));
		prev->gsbase = rdgsbase_inactive();
	} else {
		save_base_legacy(prev->fsindex, &prev->fsbase);
		save_base_legacy(prev->gsindex, &prev->gsbase);
	}

	load_TLS(next, 0);

	unsigned short es, ds;
	asm volatile("mov %%es, %0" : "=r"(es));
	prev->es = es;
	if (prev->es | next->es)
		asm volatile("mov %0, %%es" : : "r"(next->es));
	asm volatile("mov %%ds, %0" : "=r"(ds));
	prev->ds = ds;
	if (prev->ds | next->ds)
		asm volatile("mov %0, %%ds" : : "r"(next->ds));

	if (x86_fsgsbase_enabled) {
		if (prev->fsindex | next->fsindex)
			asm volatile("mov %0, %%fs" : : "r"(next->fsindex));
		if (prev->gsindex | next->gsindex)
			asm_load_gs_index(next->gsindex);
		asm volatile("wrfsbase %0" : : "r"(next->fsbase) : "memory");
		wrgsbase_inactive(next->gsbase);
	} else {
		load_seg_legacy(prev->fsindex, prev->fsbase, next->fsindex, next->fsbase, true);
		load_seg_legacy(prev->gsindex, prev->gsbase, next->gsindex, next->gsbase, false);
	}

	// The entry code finds the top of the kernel stack through the
	// current task, so this one store moves both. It goes through %gs:
	// once the per-CPU areas exist, the linked fixed_percpu_data is only
	// the load copy and no processor reads it.
	__this_cpu_write(fixed_percpu_data.current_task, next_p);

	// next's registers are loaded lazily on its return to user mode.
	switch_fpu_finish(next_p);

	// The extra-work masks without bit 9: conditional STIBP switching is
	// never enabled here.
	if ((next_p->thread_info.flags & 0x2818020UL) || (prev_p->thread_info.flags & 0x2c18820UL))
		__switch_to_xtra(prev_p, next_p);

	// AMD processors may leave SS with unusable attributes after SYSRET
	// and an interrupt; a plain reload repairs them.
	unsigned short ss;
	asm volatile("mov %%ss, %0" : "=r"(ss));
	if (ss != __KERNEL_DS)
		asm volatile("mov %0, %%ss" : : "r"((unsigned short)__KERNEL_DS));
	return prev_p;
}

// The user register frame at the top of the task's kernel stack.
extern "C" struct pt_regs *task_pt_regs(struct task_struct *tsk)
{
	return (struct pt_regs *)((unsigned long)tsk->stack + THREAD_SIZE) - 1;
}

// Builds p's first stack frame: its first switch-in lands in
// ret_from_fork, which calls fn for a kernel thread or returns to user
// mode with the parent's registers and ax = 0.
extern "C" int copy_thread(struct task_struct *p, const struct kernel_clone_args *args)
{
	struct fork_frame *fork_frame = (struct fork_frame *)((unsigned long)p->stack + THREAD_SIZE) - 1;
	struct inactive_task_frame *frame = &fork_frame->frame;
	struct pt_regs *childregs = &fork_frame->regs;

	*frame = {};
	frame->bp = (unsigned long)childregs + 1;
	frame->ret_addr = (unsigned long)ret_from_fork;
	p->thread.sp = (unsigned long)frame;
	// The port permissions are the parent's only through sharing below.
	p->thread.io_bitmap = nullptr;
	p->thread.iopl_warn = 0;
	__atomic_fetch_and(&p->thread_info.flags, ~_TIF_IO_BITMAP_VALID, __ATOMIC_SEQ_CST);

	struct thread_struct *me = &current->thread;
	me->fsindex = read_seg_fs();
	me->gsindex = read_seg_gs();
	p->thread.fsindex = me->fsindex;
	p->thread.fsbase = me->fsbase;
	p->thread.gsindex = me->gsindex;
	p->thread.gsbase = me->gsbase;
	unsigned short es, ds;
	asm volatile("mov %%es, %0" : "=r"(es));
	asm volatile("mov %%ds, %0" : "=r"(ds));
	p->thread.es = es;
	p->thread.ds = ds;
	fpu_clone(p, args->flags, args->fn != nullptr);

	if (p->flags & PF_KTHREAD) {
		*childregs = {};
		frame->bx = (unsigned long)args->fn;
		frame->r12 = (unsigned long)args->fn_arg;
		return 0;
	}
	frame->bx = 0;
	*childregs = *task_pt_regs(current);
	childregs->ax = 0;
	if (args->stack)
		childregs->sp = args->stack;
	if (args->fn) {
		// A user worker: it never returns to user mode.
		childregs->sp = 0;
		childregs->ip = 0;
		frame->bx = (unsigned long)args->fn;
		frame->r12 = (unsigned long)args->fn_arg;
		return 0;
	}
	if (args->flags & CLONE_SETTLS) {
		int ret;

		if (current->thread_info.status & TS_IN_COMPAT_SYSCALL)
			ret = do_set_thread_area(p, -1, (struct user_desc __user *)args->tls, 0);
		else
			ret = (int)do_arch_prctl_64(p, ARCH_SET_FS, args->tls);
		if (ret)
			return ret;
	}
	if (__atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED) & _TIF_IO_BITMAP_VALID)
		io_bitmap_share(p);
	return 0;
}

// Resets the current task's frame for a freshly executed program.
static void start_thread_common(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp,
				unsigned short _cs, unsigned short _ss, unsigned short _ds)
{
	WARN_ON_ONCE(regs != task_pt_regs(current));
	asm volatile("mov %0, %%fs" : : "r"(0));
	asm volatile("mov %0, %%es" : : "r"(_ds));
	asm volatile("mov %0, %%ds" : : "r"(_ds));
	asm_load_gs_index(0);
	regs->ip = new_ip;
	regs->sp = new_sp;
	regs->cs = _cs;
	regs->ss = _ss;
	regs->flags = X86_EFLAGS_IF;
}

extern "C" void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	start_thread_common(regs, new_ip, new_sp, __USER_CS, __USER_DS, 0);
}

extern "C" void compat_start_thread(struct pt_regs *regs, u32 new_ip, u32 new_sp, bool x32)
{
	start_thread_common(regs, new_ip, new_sp, x32 ? __USER_CS : __USER32_CS, __USER_DS, x32 ? 0 : __USER_DS);
}

// exec: a 64-bit program. The first return to user mode reports the
// 64-bit execve, whichever ABI called it.
extern "C" void set_personality_64bit(void)
{
	current->thread_info.flags &= ~(1UL << TIF_ADDR_32BIT);
	task_pt_regs(current)->orig_ax = 59;
	current->thread_info.status &= ~TS_IN_COMPAT_SYSCALL;
	current->personality &= ~READ_IMPLIES_EXEC;
}

// exec: a 32-bit program. There is no x32 ABI, so x32 only sets the
// address flag.
extern "C" void set_personality_ia32(bool x32)
{
	current->thread_info.flags |= 1UL << TIF_ADDR_32BIT;
	if (x32)
		return;
	task_pt_regs(current)->orig_ax = 11;
	current->thread_info.status |= TS_IN_COMPAT_SYSCALL;
}

// exec: the TLS slots start empty and the FPU in its initial state.
extern "C" void flush_thread(void)
{
	memset(current->thread.tls_array, 0, sizeof(current->thread.tls_array));
	fpu_flush_thread();
}
