// fcntl: duplication, close-on-exec and status flags. Record locks answer
// -ENOLCK until the file-lock service exists.
#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>

#include <orvek/pipe_fs_i.h>

#include "internal.h"

#define F_SETPIPE_SZ 1031
#define F_GETPIPE_SZ 1032

#define SETFL_MASK (O_APPEND | O_NONBLOCK | O_DIRECT | O_NO_ATIME_UPDATE)

static int setfl(int fd, struct file *filp, unsigned int arg)
{
	struct inode *inode = filp->f_inode;
	int error;

	if (((arg ^ filp->f_flags) & O_APPEND) && (inode->i_flags & IF_APPEND))
		return -EPERM;
	if ((arg & O_NO_ATIME_UPDATE) && !(filp->f_flags & O_NO_ATIME_UPDATE))
		if (!uid_eq(current_fsuid(), inode->i_uid) && !capable(CAP_FOWNER))
			return -EPERM;
	if ((arg & O_DIRECT) && !S_ISFIFO(inode->i_mode) && !(filp->f_mode & FM_DIRECT_OK))
		return -EINVAL;
	if (filp->f_op->check_flags) {
		error = filp->f_op->check_flags((int)arg);
		if (error)
			return error;
	}
	if (filp->f_op->setfl) {
		error = filp->f_op->setfl(filp, arg);
		if (error)
			return error;
	}
	if (((arg ^ filp->f_flags) & O_ASYNC_NOTIFY) && filp->f_op->fasync) {
		// The operation sets or clears the bit itself.
		error = filp->f_op->fasync(fd, filp, (arg & O_ASYNC_NOTIFY) != 0);
		if (error < 0)
			return error;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = (arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	file_set_iocb_flags(filp);
	spin_unlock(&filp->f_lock);
	return 0;
}

static long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	switch (cmd) {
	case F_DUPFD:
		return f_dupfd((unsigned)arg, filp, 0);
	case F_DUPFD_CLOEXEC:
		return f_dupfd((unsigned)arg, filp, O_CLOEXEC);
	case F_GETFD:
		return get_close_on_exec((unsigned)fd) ? FD_CLOEXEC : 0;
	case F_SETFD:
		set_close_on_exec((unsigned)fd, arg & FD_CLOEXEC);
		return 0;
	case F_GETFL:
		return filp->f_flags;
	case F_SETFL:
		return setfl(fd, filp, (unsigned)arg);
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		// Record locks come with the file-lock service.
		return -ENOLCK;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		return pipe_fcntl(filp, cmd, (unsigned int)arg);
	default:
		return -EINVAL;
	}
}

static bool check_fcntl_cmd(unsigned cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}

static long ksys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err = -EBADF;

	if (!f.file)
		return err;
	if (unlikely(f.file->f_mode & FM_PATH_ONLY)) {
		if (!check_fcntl_cmd(cmd))
			goto out;
	}
	err = do_fcntl((int)fd, cmd, arg, f.file);
out:
	fdput(f);
	return err;
}

extern "C" long __x64_sys_fcntl(const struct pt_regs *regs)
{
	return ksys_fcntl((unsigned)regs->di, (unsigned)regs->si, regs->dx);
}
