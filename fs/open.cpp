// Opening and closing files.
#include <arch/ptrace.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/printk.h>
#include <orvek/sched.h>

#include "internal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Per-descriptor close: flush, notifications and the owner's POSIX locks,
// then the descriptor's reference.
int filp_close(struct file *filp, void *id)
{
	int retval = 0;

	if (atomic_long_read(&filp->f_count) == 0) {
		WARN(1, "VFS: Close: file count is 0 (f_op=%ps)", filp->f_op);
		return 0;
	}
	if (filp->f_op && filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	if (likely(!(filp->f_mode & FM_PATH_ONLY))) {
		dnotify_flush(filp, id);
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

// Empty until the VFS path walk is built.
extern "C" struct file * filp_open(const char *filename, int flags, umode_t mode)
{
	return (struct file *)ERR_PTR(-ENOSYS);
}

// Empty until the VFS path walk is built.
extern "C" long vfs_truncate(const struct path *path, loff_t length)
{
	return -ENOSYS;
}

// Empty until the VFS attribute changes are built.
extern "C" int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return -ENOSYS;
}

// Empty until the VFS attribute changes are built.
extern "C" int vfs_fchmod(struct file *file, umode_t mode)
{
	return -ENOSYS;
}

extern "C" long __x64_sys_close(const struct pt_regs *regs)
{
	int retval = close_fd((unsigned)regs->di);

	// A close interrupted by a signal has still closed the descriptor; a
	// restart would close another file of the same number.
	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

extern "C" long __ia32_sys_close(const struct pt_regs *regs)
{
	int retval = close_fd((unsigned)(regs->bx & 0xffffffffUL));

	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}
