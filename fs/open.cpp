// Opening and closing files.
#include <arch/ptrace.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/printk.h>
#include <orvek/sched.h>

#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/openat2.h>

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

// ---- open ----

#define VALID_OPEN_FLAGS 0x7fffc3
#define O_PATH_FLAGS 0x2b0000
#define VALID_RESOLVE_FLAGS 0x3f

struct open_how build_open_how(int flags, umode_t mode)
{
	struct open_how how = {};

	how.flags = (unsigned long long)(flags & VALID_OPEN_FLAGS);
	if (how.flags & O_LOCATION_ONLY)
		how.flags &= O_PATH_FLAGS;
	if (how.flags & (O_CREAT | O_UNNAMED_TMP))
		how.mode = mode & 07777;
	return how;
}

int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = FM_NO_NOTIFY | O_CLOEXEC;
	int lookup_flags = 0;
	int acc_mode = (int)(flags & O_ACCMODE) == O_RDONLY ? MAY_READ
		       : (int)(flags & O_ACCMODE) == O_WRONLY ? MAY_WRITE
							: MAY_READ | MAY_WRITE;

	if (flags & ~(u64)(VALID_OPEN_FLAGS | FM_NO_NOTIFY))
		return -EINVAL;
	flags &= ~strip;
	if (how->resolve & ~(u64)VALID_RESOLVE_FLAGS)
		return -EINVAL;
	if ((how->resolve & RSLV_BENEATH) && (how->resolve & RSLV_IN_ROOT))
		return -EINVAL;

	if (flags & (O_CREAT | O_UNNAMED_TMP)) {
		if (how->mode & ~07777ULL)
			return -EINVAL;
		op->mode = (umode_t)(how->mode | S_IFREG);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}
	if ((flags & O_DIRECTORY) && (flags & O_CREAT))
		return -EINVAL;
	if (flags & O_UNNAMED_TMP) {
		if ((flags & O_TMPFILE) != O_TMPFILE)
			return -EINVAL;
		if (!(acc_mode & MAY_WRITE))
			return -EINVAL;
	}
	if (flags & O_LOCATION_ONLY) {
		if (flags & ~(u64)O_PATH_FLAGS)
			return -EINVAL;
		acc_mode = 0;
	}
	if (flags & O_FILE_SYNC)
		flags |= O_DSYNC;
	op->open_flag = (int)flags;
	if (flags & O_TRUNC)
		acc_mode |= MAY_WRITE;
	if (flags & O_APPEND)
		acc_mode |= MAY_APPEND;
	op->acc_mode = acc_mode;
	op->intent = (flags & O_LOCATION_ONLY) ? 0 : PWF_OPEN;
	if (flags & O_CREAT) {
		op->intent |= PWF_CREATE;
		if (flags & O_EXCL) {
			op->intent |= PWF_EXCL;
			flags |= O_NOFOLLOW;
		}
	}
	if (flags & O_DIRECTORY)
		lookup_flags |= PWF_DIRECTORY;
	if (!(flags & O_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	if (how->resolve & RSLV_NO_XDEV)
		lookup_flags |= PWF_NO_XDEV;
	if (how->resolve & RSLV_NO_MAGICLINKS)
		lookup_flags |= PWF_NO_MAGICLINKS;
	if (how->resolve & RSLV_NO_SYMLINKS)
		lookup_flags |= PWF_NO_SYMLINKS;
	if (how->resolve & RSLV_BENEATH)
		lookup_flags |= PWF_BENEATH;
	if (how->resolve & RSLV_IN_ROOT)
		lookup_flags |= PWF_IN_ROOT;
	if (how->resolve & RSLV_CACHED) {
		if (flags & (O_TRUNC | O_CREAT | O_UNNAMED_TMP))
			return -EAGAIN;
		lookup_flags |= PWF_CACHED;
	}
	op->lookup_flags = lookup_flags;
	return 0;
}

static const struct file_operations empty_fops = {};

static int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *))
{
	int error;

	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	f->f_sb_err = errseq_sample(&inode->i_sb->s_wb_err);

	if (unlikely(f->f_flags & O_LOCATION_ONLY)) {
		f->f_mode = FM_PATH_ONLY | FM_OPEN_DONE;
		f->f_op = &empty_fops;
		return 0;
	}
	if ((f->f_mode & (FM_READ | FM_WRITE)) == FM_READ) {
		i_readcount_inc(inode);
	} else if ((f->f_mode & FM_WRITE) && !S_ISCHR(inode->i_mode) && !S_ISBLK(inode->i_mode) &&
		   !S_ISFIFO(inode->i_mode) && !S_ISSOCK(inode->i_mode)) {
		error = get_write_access(inode);
		if (unlikely(error))
			goto cleanup_file;
		error = __mnt_want_write(f->f_path.mnt);
		if (unlikely(error)) {
			put_write_access(inode);
			goto cleanup_file;
		}
		f->f_mode |= FM_HOLDS_WRITE;
	}
	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		f->f_mode |= FM_POS_LOCK;

	f->f_op = inode->i_fop;
	if (WARN_ON(!f->f_op)) {
		error = -ENODEV;
		goto cleanup_all;
	}
	error = security_file_open(f);
	if (error)
		goto cleanup_all;
	// Leases come with the file-lock service; nothing to break yet.
	f->f_mode |= FM_SEEKABLE | FM_PREAD | FM_PWRITE;
	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	f->f_mode |= FM_OPEN_DONE;
	if ((f->f_mode & FM_READ) && likely(f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FM_HAS_READ;
	if ((f->f_mode & FM_WRITE) && likely(f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FM_HAS_WRITE;
	if (!f->f_op->llseek)
		f->f_mode &= ~FM_SEEKABLE;
	f->f_flags &= ~(unsigned)(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	file_set_iocb_flags(f);
	// Direct I/O needs the mapping's direct_IO, which comes with the
	// page cache: until then no file offers it.
	if ((f->f_flags & O_DIRECT) && !(f->f_mode & FM_DIRECT_OK))
		return -EINVAL;
	return 0;

cleanup_all:
	if (WARN_ON_ONCE(error > 0))
		error = -EINVAL;
	if ((f->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		i_readcount_dec(inode);
	if (f->f_mode & FM_HOLDS_WRITE) {
		put_write_access(inode);
		__mnt_drop_write(f->f_path.mnt);
	}
	f->f_mode &= ~FM_HOLDS_WRITE;
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}

int vfs_open(const struct path *path, struct file *file)
{
	file->f_path = *path;
	return do_dentry_open(file, path->dentry->d_inode, nullptr);
}

struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	int error;
	struct file *f;

	BUG_ON(!path->mnt);
	f = alloc_empty_file(flags, cred);
	if (!IS_ERR(f)) {
		error = vfs_open(path, f);
		if (error) {
			fput(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

int generic_file_open(struct inode *inode, struct file *filp)
{
	if (!(filp->f_flags & O_LARGE_OFFSETS) && i_size_read(inode) > 0x7fffffffLL)
		return -EOVERFLOW;
	return 0;
}

int nonseekable_open(struct inode *inode, struct file *filp)
{
	(void)inode;
	filp->f_mode &= ~(FM_SEEKABLE | FM_PREAD | FM_PWRITE);
	return 0;
}

int stream_open(struct inode *inode, struct file *filp)
{
	(void)inode;
	filp->f_mode &= ~(FM_SEEKABLE | FM_PREAD | FM_PWRITE | FM_POS_LOCK);
	filp->f_mode |= FM_NO_POSITION;
	return 0;
}

struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);

	if (err)
		return (struct file *)ERR_PTR(err);
	return do_filp_open(AT_FDCWD, name, &op, nullptr);
}

extern "C" struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	struct filename *name = getname_kernel(filename);
	struct file *file = (struct file *)name;

	if (!IS_ERR(name)) {
		file = file_open_name(name, flags, mode);
		putname(name);
	}
	return file;
}

struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);
	struct filename *name;
	struct file *file;

	if (err)
		return (struct file *)ERR_PTR(err);
	name = getname_kernel(filename);
	if (IS_ERR(name))
		return (struct file *)name;
	file = do_filp_open(AT_FDCWD, name, &op, root);
	putname(name);
	return file;
}

static long do_sys_openat2(int dfd, const char __user *filename, struct open_how *how)
{
	struct open_flags op;
	int fd = build_open_flags(how, &op);
	struct filename *tmp;

	if (fd)
		return fd;
	tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	fd = get_unused_fd_flags((unsigned)how->flags);
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op, nullptr);
		if (IS_ERR(f)) {
			put_unused_fd((unsigned)fd);
			fd = (int)PTR_ERR(f);
		} else {
			fd_install((unsigned)fd, f);
		}
	}
	putname(tmp);
	return fd;
}

long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);

	return do_sys_openat2(dfd, filename, &how);
}

static long sys_openat2_body(int dfd, const char __user *filename, const struct open_how __user *how, size_t usize)
{
	struct open_how tmp;

	if (unlikely(usize < OPEN_HOW_SIZE_VER0))
		return -EINVAL;
	if (unlikely(usize > OPEN_HOW_SIZE_MAX))
		return -E2BIG;
	for (size_t i = OPEN_HOW_SIZE_VER0; i < usize; i++) {
		unsigned char c;
		if (copy_from_user(&c, (const char __user *)how + i, 1))
			return -EFAULT;
		if (c)
			return -E2BIG;
	}
	if (copy_from_user(&tmp, how, sizeof(tmp)))
		return -EFAULT;
	if (!(tmp.flags & O_LOCATION_ONLY))
		tmp.flags |= O_LARGE_OFFSETS;
	return do_sys_openat2(dfd, filename, &tmp);
}

#define ARG32(r) ((r) & 0xffffffffUL)

extern "C" long __x64_sys_open(const struct pt_regs *regs)
{
	return do_sys_open(AT_FDCWD, (const char __user *)regs->di, (int)regs->si | O_LARGE_OFFSETS,
			   (umode_t)regs->dx);
}
extern "C" long __ia32_compat_sys_open(const struct pt_regs *regs)
{
	return do_sys_open(AT_FDCWD, (const char __user *)ARG32(regs->bx), (int)regs->cx, (umode_t)regs->dx);
}
extern "C" long __x64_sys_openat(const struct pt_regs *regs)
{
	return do_sys_open((int)regs->di, (const char __user *)regs->si, (int)regs->dx | O_LARGE_OFFSETS,
			   (umode_t)regs->r10);
}
extern "C" long __ia32_compat_sys_openat(const struct pt_regs *regs)
{
	return do_sys_open((int)regs->bx, (const char __user *)ARG32(regs->cx), (int)regs->dx, (umode_t)regs->si);
}
extern "C" long __x64_sys_creat(const struct pt_regs *regs)
{
	return do_sys_open(AT_FDCWD, (const char __user *)regs->di, O_WRONLY | O_CREAT | O_TRUNC | O_LARGE_OFFSETS,
			   (umode_t)(regs->si & 0xfff));
}
extern "C" long __ia32_sys_creat(const struct pt_regs *regs)
{
	return do_sys_open(AT_FDCWD, (const char __user *)ARG32(regs->bx), O_WRONLY | O_CREAT | O_TRUNC | O_LARGE_OFFSETS,
			   (umode_t)(regs->cx & 0xfff));
}
extern "C" long __x64_sys_openat2(const struct pt_regs *regs)
{
	return sys_openat2_body((int)regs->di, (const char __user *)regs->si, (const struct open_how __user *)regs->dx,
				regs->r10);
}
extern "C" long __ia32_sys_openat2(const struct pt_regs *regs)
{
	return sys_openat2_body((int)regs->bx, (const char __user *)ARG32(regs->cx),
				(const struct open_how __user *)ARG32(regs->dx), ARG32(regs->si));
}

// ---- working and root directory ----

static long do_chdir(const char __user *filename)
{
	struct path path;
	int error = user_path_at_empty(AT_FDCWD, filename, PWF_FOLLOW | PWF_DIRECTORY, &path, nullptr);

	if (error)
		return error;
	error = path_permission(&path, MAY_EXEC | MAY_FOR_CHDIR);
	if (!error)
		set_fs_pwd(current->fs, &path);
	path_put(&path);
	return error;
}

static long do_fchdir(unsigned int fd)
{
	struct fd f = fdget_raw(fd);
	int error = -EBADF;

	if (!f.file)
		return error;
	error = -ENOTDIR;
	if (d_can_lookup(f.file->f_path.dentry)) {
		error = path_permission(&f.file->f_path, MAY_EXEC | MAY_FOR_CHDIR);
		if (!error)
			set_fs_pwd(current->fs, &f.file->f_path);
	}
	fdput(f);
	return error;
}

static long do_chroot(const char __user *filename)
{
	struct path path;
	int error = user_path_at_empty(AT_FDCWD, filename, PWF_FOLLOW | PWF_DIRECTORY, &path, nullptr);

	if (error)
		return error;
	error = path_permission(&path, MAY_EXEC | MAY_FOR_CHDIR);
	if (!error && !ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		error = -EPERM;
	if (!error)
		set_fs_root(current->fs, &path);
	path_put(&path);
	return error;
}

extern "C" long __x64_sys_chdir(const struct pt_regs *regs)
{
	return do_chdir((const char __user *)regs->di);
}
extern "C" long __ia32_sys_chdir(const struct pt_regs *regs)
{
	return do_chdir((const char __user *)ARG32(regs->bx));
}
extern "C" long __x64_sys_fchdir(const struct pt_regs *regs)
{
	return do_fchdir((unsigned)regs->di);
}
extern "C" long __ia32_sys_fchdir(const struct pt_regs *regs)
{
	return do_fchdir((unsigned)ARG32(regs->bx));
}
extern "C" long __x64_sys_chroot(const struct pt_regs *regs)
{
	return do_chroot((const char __user *)regs->di);
}
extern "C" long __ia32_sys_chroot(const struct pt_regs *regs)
{
	return do_chroot((const char __user *)ARG32(regs->bx));
}
