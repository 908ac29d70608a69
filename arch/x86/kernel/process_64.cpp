// 64-bit process control: FS and GS bases, the arch_prctl system call and
// CPUID faulting.
#include <arch/prctl.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/tls.h>
#include <orvek/errno.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/uaccess.h>

#define TASK_SIZE_MAX 0x7ffffffff000UL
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

// Codes shared with 32-bit callers. The XSAVE permission requests come
// with the dynamically enabled XSAVE features.
extern "C" long do_arch_prctl_common(int option, unsigned long arg2)
{
	switch (option) {
	case ARCH_GET_CPUID:
		return get_cpuid_mode();
	case ARCH_SET_CPUID:
		return set_cpuid_mode(arg2);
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
