// ioctl(2): the generic commands every file answers, then the file's own
// handler. A command the generic layer does not know is answered with
// ENOIOCTLCMD internally and never reaches user space as such.
#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/spinlock.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/fcntl.h>

#include "internal.h"

#define ENOIOCTLCMD 515

#define FIBMAP 0x1U
#define FIGETBSZ 0x2U
#define FIONREAD 0x541bU
#define FIONBIO 0x5421U
#define FIONCLEX 0x5450U
#define FIOCLEX 0x5451U
#define FIOASYNC 0x5452U
#define FIOQSIZE 0x5460U
#define FIFREEZE 0xc0045877U
#define FITHAW 0xc0045878U
#define FICLONE 0x40049409U
#define FICLONERANGE 0x4020940dU
#define FIDEDUPERANGE 0xc0189436U

extern "C" long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	long error = -ENOTTY;

	if (!filp->f_op->unlocked_ioctl)
		goto out;
	error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;
out:
	return error;
}

static int ioctl_fionbio(struct file *filp, int __user *argp)
{
	int on = 0;

	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

static int ioctl_fioasync(unsigned int fd, struct file *filp, int __user *argp)
{
	unsigned int flag;
	int on = 0, error;

	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	flag = on ? O_ASYNC_NOTIFY : 0;

	// The file's fasync changes the flag itself.
	if ((flag ^ filp->f_flags) & O_ASYNC_NOTIFY) {
		if (filp->f_op->fasync)
			error = filp->f_op->fasync((int)fd, filp, on);
		else
			error = -ENOTTY;
	} else {
		error = 0;
	}
	return error < 0 ? error : 0;
}

static int ioctl_fsfreeze(struct file *filp)
{
	struct super_block *sb = filp->f_inode->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op->freeze_fs && !sb->s_op->freeze_super)
		return -EOPNOTSUPP;
	if (sb->s_op->freeze_super)
		return sb->s_op->freeze_super(sb);
	return freeze_super(sb);
}

static int ioctl_fsthaw(struct file *filp)
{
	struct super_block *sb = filp->f_inode->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->thaw_super)
		return sb->s_op->thaw_super(sb);
	return thaw_super(sb);
}

static int ioctl_file_size_left(struct file *filp, int __user *argp)
{
	struct inode *inode = filp->f_inode;
	loff_t left = inode->i_size - filp->f_pos;

	int n = (int)left;

	return copy_to_user(argp, &n, sizeof(n)) ? -EFAULT : 0;
}

// 0 or an error for a generic command; -ENOIOCTLCMD for anything else.
extern "C" int do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	struct inode *inode = filp->f_inode;

	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, static_cast<int __user *>(argp));
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, static_cast<int __user *>(argp));
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			loff_t res = inode_get_bytes(inode);
			return copy_to_user(argp, &res, sizeof(res)) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case FIFREEZE:
		return ioctl_fsfreeze(filp);
	case FITHAW:
		return ioctl_fsthaw(filp);
	case FIGETBSZ: {
		struct super_block *sb = inode->i_sb;
		if (!sb->s_blocksize)
			return -EINVAL;
		int bsz = (int)sb->s_blocksize;
		return copy_to_user(argp, &bsz, sizeof(bsz)) ? -EFAULT : 0;
	}
	case FICLONE:
	case FICLONERANGE:
	case FIDEDUPERANGE:
		// Extents are never shared between files.
		return -EOPNOTSUPP;
	case FIONREAD:
		// Other file types answer it themselves (pipes, sockets).
		if (!S_ISREG(inode->i_mode))
			return -ENOIOCTLCMD;
		return ioctl_file_size_left(filp, static_cast<int __user *>(argp));
	default:
		return -ENOIOCTLCMD;
	}
}

static long ksys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	long error;

	if (!f.file)
		return -EBADF;
	// Security modules would check the command here; none checks ioctls yet.
	error = do_vfs_ioctl(f.file, fd, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = vfs_ioctl(f.file, cmd, arg);
	fdput(f);
	return error;
}

extern "C" long __x64_sys_ioctl(const struct pt_regs *regs)
{
	return ksys_ioctl((unsigned int)regs->di, (unsigned int)regs->si, regs->dx);
}

extern "C" long __ia32_compat_sys_ioctl(const struct pt_regs *regs)
{
	unsigned int fd = (unsigned int)regs->bx;
	unsigned int cmd = (unsigned int)regs->cx;
	unsigned long arg = (u32)regs->dx;
	struct fd f = fdget(fd);
	long error;

	if (!f.file)
		return -EBADF;
	// The 32-bit inode-flag commands carry an int: same body.
	if (cmd == 0x80046601U)
		cmd = 0x80086601U;
	else if (cmd == 0x40046602U)
		cmd = 0x40086602U;
	error = do_vfs_ioctl(f.file, fd, cmd, arg);
	if (error == -ENOIOCTLCMD) {
		if (f.file->f_op->compat_ioctl) {
			error = f.file->f_op->compat_ioctl(f.file, cmd, arg);
			if (error == -ENOIOCTLCMD)
				error = -ENOTTY;
		} else {
			error = -ENOTTY;
		}
	}
	fdput(f);
	return error;
}
