// Syscall user dispatch: while the selector byte says block, a system call
// from outside [offset, offset + len) becomes a SIGSYS for the caller's
// own handler. Everything here acts on the current task only.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/syscall_user_dispatch.h>
#include <orvek/uaccess.h>

#define AUDIT_ARCH_I386 0x40000003u
#define AUDIT_ARCH_X86_64 0xc000003eu

// The vDSO's signal-return call always passes; the vDSO arrives later,
// and until then no call can be one.
static bool arch_syscall_is_vdso_sigreturn(struct pt_regs *regs)
{
	(void)regs;
	return false;
}

extern "C" bool syscall_user_dispatch(struct pt_regs *regs)
{
	struct syscall_user_dispatch *sd = &current->syscall_dispatch;

	if (regs->ip - sd->offset < sd->len)
		return false;
	if (arch_syscall_is_vdso_sigreturn(regs))
		return false;
	if (sd->selector) {
		char state;
		if (copy_from_user(&state, sd->selector, sizeof(state))) {
			force_exit_sig(SIGSEGV);
			return true;
		}
		if (state == SYSCALL_DISPATCH_FILTER_ALLOW)
			return false;
		if (state != SYSCALL_DISPATCH_FILTER_BLOCK) {
			force_exit_sig(SIGSYS);
			return true;
		}
	}

	sd->on_dispatch = true;
	// Roll the call back: the handler sees the number in ax.
	regs->ax = regs->orig_ax;

	struct kernel_siginfo info = {};
	info.si_signo = SIGSYS;
	info.si_errno = 0;
	info.si_code = SYS_USER_DISPATCH;
	info._sigsys._call_addr = (void __user *)task_pt_regs(current)->ip;
	info._sigsys._syscall = (int)regs->orig_ax;
	info._sigsys._arch =
		(current->thread_info.status & TS_IN_COMPAT_SYSCALL) ? AUDIT_ARCH_I386 : AUDIT_ARCH_X86_64;
	force_sig_info(&info);
	return true;
}

extern "C" int set_syscall_user_dispatch(unsigned long mode, unsigned long offset, unsigned long len,
					 char __user *selector)
{
	struct task_struct *task = current;
	switch (mode) {
	case PR_SYS_DISPATCH_OFF:
		if (offset || len || selector)
			return -EINVAL;
		break;
	case PR_SYS_DISPATCH_ON:
		// An offset of 0 takes any length; otherwise the range must be
		// non-empty and must not wrap.
		if (offset && offset + len <= offset)
			return -EINVAL;
		if (selector && !access_ok(selector, sizeof(*selector)))
			return -EFAULT;
		break;
	default:
		return -EINVAL;
	}

	task->syscall_dispatch.selector = selector;
	task->syscall_dispatch.offset = offset;
	task->syscall_dispatch.len = len;
	task->syscall_dispatch.on_dispatch = false;
	if (mode == PR_SYS_DISPATCH_ON)
		__atomic_fetch_or(&task->thread_info.syscall_work, SYSCALL_WORK_SYSCALL_USER_DISPATCH, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&task->thread_info.syscall_work, ~SYSCALL_WORK_SYSCALL_USER_DISPATCH,
				   __ATOMIC_SEQ_CST);
	return 0;
}
