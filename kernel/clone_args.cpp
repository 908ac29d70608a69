// clone3's argument record: the copy from user space and the rules on its
// fields. Kept apart from the creation path so it can be tested alone.
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/sched/task.h>
#include <orvek/uaccess.h>

#define CLONE_ARGS_MAX_SIZE 4096

extern "C" int copy_clone_args_from_user(struct kernel_clone_args *kargs, pid_t *kset_tid,
					 const struct clone_args __user *uargs, size_t usize)
{
	struct clone_args args = {};

	if (usize > CLONE_ARGS_MAX_SIZE)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	if (usize > sizeof(args)) {
		int ret = check_zeroed_user((const char __user *)uargs + sizeof(args), usize - sizeof(args));
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	if (copy_from_user(&args, uargs, min_t(size_t, usize, sizeof(args))))
		return -EFAULT;

	if (args.set_tid_size > MAX_PID_NS_LEVEL)
		return -EINVAL;
	if (!args.set_tid != !args.set_tid_size)
		return -EINVAL;
	// The signal travels as an int from here on: nothing above the low
	// byte, and no number beyond the last signal.
	if ((args.exit_signal & ~(u64)CSIGNAL) || args.exit_signal > 64)
		return -EINVAL;
	if ((args.flags & CLONE_INTO_CGROUP) && (args.cgroup > (u64)INT_MAX || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = (int __user *)(unsigned long)args.pidfd;
	kargs->child_tid = (int __user *)(unsigned long)args.child_tid;
	kargs->parent_tid = (int __user *)(unsigned long)args.parent_tid;
	kargs->exit_signal = (int)args.exit_signal;
	kargs->stack = (unsigned long)args.stack;
	kargs->stack_size = (unsigned long)args.stack_size;
	kargs->tls = (unsigned long)args.tls;
	kargs->set_tid_size = (size_t)args.set_tid_size;
	kargs->cgroup = (int)args.cgroup;
	if (args.set_tid &&
	    copy_from_user(kset_tid, (const void __user *)(unsigned long)args.set_tid,
			   kargs->set_tid_size * sizeof(pid_t)))
		return -EFAULT;
	kargs->set_tid = kset_tid;
	return 0;
}

extern "C" int clone3_args_valid(struct kernel_clone_args *kargs)
{
	u64 flags = kargs->flags;

	if (flags & ~(0xffffffffULL | CLONE_CLEAR_SIGHAND | CLONE_INTO_CGROUP))
		return -EINVAL;
	// The low byte was the exit signal in the old clone word; only
	// CLONE_NEWTIME has since taken one of its bits.
	if (flags & (CLONE_DETACHED | (CSIGNAL & ~CLONE_NEWTIME)))
		return -EINVAL;
	if ((flags & (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND)) == (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND))
		return -EINVAL;
	if ((flags & (CLONE_THREAD | CLONE_PARENT)) && kargs->exit_signal)
		return -EINVAL;
	if (!kargs->stack != !kargs->stack_size)
		return -EINVAL;
	if (kargs->stack) {
		// Checked one operand at a time: stack + stack_size can wrap past
		// 2^64 and land below the limit.
		if (kargs->stack > TASK_SIZE_MAX || kargs->stack_size > TASK_SIZE_MAX - kargs->stack)
			return -EINVAL;
		kargs->stack += kargs->stack_size;
	}
	return 0;
}
