// Signal descriptors. The file holds only a mask; reads and polls always
// concern the task that performs them: they dequeue from, and test, that
// task's private and shared pending queues.
//
// Locks: the reader's sighand->siglock (interrupts off) guards the pending
// queues and every change of a context's mask, so that a record is
// produced exactly once. Readers and pollers wait on the handler table's
// signalfd_wqh, which the signal sender wakes while holding siglock; its
// lock nests inside siglock.
#include <arch/ptrace.h>
#include <orvek/anon_inodes.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/gfp.h>
#include <orvek/poll.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/signalfd.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/signalfd.h>

#include "proc/internal.h"

struct signalfd_ctx {
	// The signals this descriptor must not take: the complement of the
	// user's mask, always holding SIGKILL and SIGSTOP. Changed under the
	// changing task's siglock.
	sigset_t sigmask;
};

extern "C" void signalfd_cleanup(struct sighand_struct *sighand)
{
	wake_up_pollfree(&sighand->signalfd_wqh);
}

static int signalfd_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static unsigned int signalfd_poll(struct file *file, poll_table *wait)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)file->private_data;
	unsigned long pending;
	unsigned int events = 0;

	poll_wait(file, &current->sighand->signalfd_wqh, wait);
	spin_lock_irq(&current->sighand->siglock);
	pending = current->pending.signal.sig[0] | current->signal->shared_pending.signal.sig[0];
	if (pending & ~ctx->sigmask.sig[0])
		events |= POLLIN;
	spin_unlock_irq(&current->sighand->siglock);
	return events;
}

// Fills one user record from info; the record's unused fields stay zero.
static ssize_t signalfd_copyinfo(struct signalfd_siginfo __user *uinfo, const kernel_siginfo_t *kinfo)
{
	struct signalfd_siginfo new_info;

	static_assert(sizeof(struct signalfd_siginfo) == 128);
	memset(&new_info, 0, sizeof(new_info));
	new_info.ssi_signo = (u32)kinfo->si_signo;
	new_info.ssi_errno = kinfo->si_errno;
	new_info.ssi_code = kinfo->si_code;
	switch (siginfo_layout((unsigned int)kinfo->si_signo, kinfo->si_code)) {
	case SIL_KILL:
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = kinfo->si_uid;
		break;
	case SIL_TIMER:
		new_info.ssi_tid = (u32)kinfo->si_tid;
		new_info.ssi_overrun = (u32)kinfo->si_overrun;
		new_info.ssi_ptr = (u64)(unsigned long)kinfo->si_ptr;
		new_info.ssi_int = kinfo->si_int;
		break;
	case SIL_POLL:
		new_info.ssi_band = (u32)kinfo->si_band;
		new_info.ssi_fd = kinfo->si_fd;
		break;
	case SIL_FAULT_BNDERR:
	case SIL_FAULT_PKUERR:
	case SIL_FAULT_PERF_EVENT:
	case SIL_FAULT:
		new_info.ssi_addr = (u64)(unsigned long)kinfo->si_addr;
		break;
	case SIL_FAULT_TRAPNO:
		new_info.ssi_addr = (u64)(unsigned long)kinfo->si_addr;
		new_info.ssi_trapno = (u32)kinfo->si_trapno;
		break;
	case SIL_FAULT_MCEERR:
		new_info.ssi_addr = (u64)(unsigned long)kinfo->si_addr;
		new_info.ssi_addr_lsb = (u16)kinfo->si_addr_lsb;
		break;
	case SIL_CHLD:
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = kinfo->si_uid;
		new_info.ssi_status = kinfo->si_status;
		new_info.ssi_utime = (u64)kinfo->si_utime;
		new_info.ssi_stime = (u64)kinfo->si_stime;
		break;
	case SIL_RT:
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = kinfo->si_uid;
		new_info.ssi_ptr = (u64)(unsigned long)kinfo->si_ptr;
		new_info.ssi_int = kinfo->si_int;
		break;
	case SIL_SYS:
		new_info.ssi_call_addr = (u64)(unsigned long)kinfo->si_call_addr;
		new_info.ssi_syscall = kinfo->si_syscall;
		new_info.ssi_arch = kinfo->si_arch;
		break;
	}
	if (copy_to_user(uinfo, &new_info, sizeof(new_info)))
		return -EFAULT;
	return sizeof(new_info);
}

// One signal of the caller not excluded by ctx's mask: its number, 0 or
// -EAGAIN when non-blocking and none is pending, -ERESTARTSYS when a
// signal for the caller ends the wait.
static int signalfd_dequeue(struct signalfd_ctx *ctx, kernel_siginfo_t *info, bool nonblock)
{
	struct sighand_struct *sighand = current->sighand;
	struct wait_queue_entry wait;
	enum pid_type type;
	int ret;

	spin_lock_irq(&sighand->siglock);
	ret = dequeue_signal(current, &ctx->sigmask, info, &type);
	if (ret != 0 || nonblock) {
		spin_unlock_irq(&sighand->siglock);
		return ret != 0 ? ret : -EAGAIN;
	}

	init_waitqueue_entry(&wait, current);
	add_wait_queue(&sighand->signalfd_wqh, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		ret = dequeue_signal(current, &ctx->sigmask, info, &type);
		if (ret != 0)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&sighand->siglock);
		schedule();
		spin_lock_irq(&sighand->siglock);
	}
	spin_unlock_irq(&sighand->siglock);
	remove_wait_queue(&sighand->signalfd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	return ret;
}

// Signals dequeued before a failed copy are lost, as with a fault in any
// other signal-taking call.
static ssize_t signalfd_read(struct file *file, char __user *buf, size_t count, loff_t *)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)file->private_data;
	struct signalfd_siginfo __user *uinfo = (struct signalfd_siginfo __user *)buf;
	bool nonblock = file->f_flags & O_NONBLOCK;
	ssize_t ret = 0, total = 0;
	kernel_siginfo_t info;

	count /= sizeof(struct signalfd_siginfo);
	if (!count)
		return -EINVAL;
	do {
		ret = signalfd_dequeue(ctx, &info, nonblock);
		if (unlikely(ret <= 0))
			break;
		ret = signalfd_copyinfo(uinfo, &info);
		if (ret < 0)
			break;
		uinfo++;
		total += ret;
		nonblock = true;
	} while (--count);
	return total ? total : ret;
}

static void signalfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)f->private_data;
	sigset_t sigmask;

	spin_lock_irq(&current->sighand->siglock);
	sigmask = ctx->sigmask;
	spin_unlock_irq(&current->sighand->siglock);
	signotset(&sigmask);
	render_sigset_t(m, "sigmask:\t", &sigmask);
}

static const struct file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

static long do_signalfd4(int ufd, sigset_t *mask, int flags)
{
	struct signalfd_ctx *ctx;

	if (flags & ~(SFD_CLOEXEC | SFD_NONBLOCK))
		return -EINVAL;
	sigdelsetmask(mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	signotset(mask);

	if (ufd == -1) {
		ctx = (struct signalfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = *mask;
		int fd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx, O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
		if (fd < 0)
			kfree(ctx);
		return fd;
	}

	struct fd f = fdget((unsigned int)ufd);
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &signalfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	ctx = (struct signalfd_ctx *)f.file->private_data;
	spin_lock_irq(&current->sighand->siglock);
	ctx->sigmask = *mask;
	spin_unlock_irq(&current->sighand->siglock);
	wake_up(&current->sighand->signalfd_wqh);
	fdput(f);
	return ufd;
}

static long sys_signalfd4_common(int ufd, const void __user *user_mask, size_t sizemask, int flags)
{
	sigset_t mask;

	if (sizemask != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&mask, user_mask, sizeof(mask)))
		return -EFAULT;
	return do_signalfd4(ufd, &mask, flags);
}

// The 32-bit set is two 32-bit words, the low signals first.
static long compat_signalfd4_common(int ufd, const void __user *user_mask, size_t sizemask, int flags)
{
	u32 words[2];
	sigset_t mask;

	if (sizemask != sizeof(words))
		return -EINVAL;
	if (copy_from_user(words, user_mask, sizeof(words)))
		return -EFAULT;
	mask.sig[0] = (unsigned long)words[0] | ((unsigned long)words[1] << 32);
	return do_signalfd4(ufd, &mask, flags);
}

extern "C" long __x64_sys_signalfd4(const struct pt_regs *regs)
{
	return sys_signalfd4_common((int)regs->di, (const void __user *)regs->si, (size_t)regs->dx, (int)regs->r10);
}

extern "C" long __x64_sys_signalfd(const struct pt_regs *regs)
{
	return sys_signalfd4_common((int)regs->di, (const void __user *)regs->si, (size_t)regs->dx, 0);
}

extern "C" long __ia32_compat_sys_signalfd4(const struct pt_regs *regs)
{
	return compat_signalfd4_common((int)regs->bx, (const void __user *)(regs->cx & 0xffffffffUL),
				       (size_t)(regs->dx & 0xffffffffUL), (int)regs->si);
}

extern "C" long __ia32_compat_sys_signalfd(const struct pt_regs *regs)
{
	return compat_signalfd4_common((int)regs->bx, (const void __user *)(regs->cx & 0xffffffffUL),
				       (size_t)(regs->dx & 0xffffffffUL), 0);
}
