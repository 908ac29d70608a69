// The system call a task is blocked in, read from the register frame at
// the top of its kernel stack.
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/syscall_info.h>

static int collect_syscall(struct task_struct *target, struct syscall_info *info)
{
	if (!try_get_task_stack(target)) {
		// A task without a stack is in no system call.
		memset(info, 0, sizeof(*info));
		info->data.nr = -1;
		return 0;
	}

	const struct pt_regs *regs = task_pt_regs(target);
	info->sp = regs->sp;
	info->data.instruction_pointer = regs->ip;
	info->data.nr = (int)regs->orig_ax;
	u64 *a = info->data.args;
	if (info->data.nr == -1) {
		memset(a, 0, sizeof(info->data.args));
	} else if (task_in_compat_syscall(target)) {
		a[0] = regs->bx, a[1] = regs->cx, a[2] = regs->dx;
		a[3] = regs->si, a[4] = regs->di, a[5] = regs->bp;
	} else {
		a[0] = regs->di, a[1] = regs->si, a[2] = regs->dx;
		a[3] = regs->r10, a[4] = regs->r8, a[5] = regs->r9;
	}
	put_task_stack(target);
	return 0;
}

extern "C" int task_current_syscall(struct task_struct *target, struct syscall_info *info)
{
	if (target == current)
		return collect_syscall(target, info);

	unsigned int state = task_state(target);
	if (!state)
		return -EAGAIN;
	unsigned long ncsw = wait_task_inactive(target, state);
	// The frame is only consistent if the task stayed off its processor
	// for the whole read.
	if (!ncsw || collect_syscall(target, info) || wait_task_inactive(target, state) != ncsw)
		return -EAGAIN;
	return 0;
}
