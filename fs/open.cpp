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

// ---- truncation ----

long vfs_truncate(const struct path *path, loff_t length)
{
	struct inode *inode = path->dentry->d_inode;
	long error;

	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	error = mnt_want_write(path->mnt);
	if (error)
		return error;
	error = inode_permission(nullptr, inode, MAY_WRITE);
	if (error)
		goto mnt_drop_write_and_out;
	error = -EPERM;
	if (inode->i_flags & IF_APPEND)
		goto mnt_drop_write_and_out;
	error = get_write_access(inode);
	if (error)
		goto mnt_drop_write_and_out;
	// Leases see this as an open for writing.
	error = break_lease(inode, O_WRONLY);
	if (!error)
		error = security_path_truncate(path);
	if (!error)
		error = do_truncate(path->dentry, length, 0, nullptr);
	put_write_access(inode);
mnt_drop_write_and_out:
	mnt_drop_write(path->mnt);
	return error;
}

static long do_sys_truncate(const char __user *pathname, loff_t length)
{
	unsigned int lookup_flags = PWF_FOLLOW;
	struct path path;
	long error;

	if (length < 0)
		return -EINVAL;
	for (;;) {
		error = user_path_at_empty(AT_FDCWD, pathname, lookup_flags, &path, nullptr);
		if (error)
			break;
		error = vfs_truncate(&path, length);
		path_put(&path);
		if (error != -ESTALE || (lookup_flags & PWF_REVAL))
			break;
		lookup_flags |= PWF_REVAL;
	}
	return error;
}

static long do_sys_ftruncate(unsigned int fd, loff_t length, int small)
{
	struct inode *inode;
	struct dentry *dentry;
	struct fd f;
	long error;

	if (length < 0)
		return -EINVAL;
	f = fdget(fd);
	if (!f.file)
		return -EBADF;
	if (f.file->f_flags & O_LARGE_OFFSETS)
		small = 0;
	dentry = f.file->f_path.dentry;
	inode = dentry->d_inode;
	error = -EINVAL;
	if (!S_ISREG(inode->i_mode) || !(f.file->f_mode & FM_WRITE))
		goto out_putf;
	if (small && length > 0x7fffffffLL)
		goto out_putf;
	error = -EPERM;
	if (inode->i_flags & IF_APPEND)
		goto out_putf;
	sb_start_write(inode->i_sb);
	error = security_path_truncate(&f.file->f_path);
	if (!error)
		error = do_truncate(dentry, length, IA_MTIME | IA_CTIME, f.file);
	sb_end_write(inode->i_sb);
out_putf:
	fdput(f);
	return error;
}

extern "C" long __x64_sys_truncate(const struct pt_regs *regs)
{
	return do_sys_truncate((const char __user *)regs->di, (loff_t)regs->si);
}
extern "C" long __ia32_compat_sys_truncate(const struct pt_regs *regs)
{
	return do_sys_truncate((const char __user *)ARG32(regs->bx), (loff_t)(s32)regs->cx);
}
extern "C" long __x64_sys_ftruncate(const struct pt_regs *regs)
{
	return do_sys_ftruncate((unsigned)regs->di, (loff_t)regs->si, 1);
}
extern "C" long __ia32_compat_sys_ftruncate(const struct pt_regs *regs)
{
	return do_sys_ftruncate((unsigned)regs->bx, (loff_t)(s32)regs->cx, 1);
}
// 32-bit callers pass 64-bit lengths and offsets as (low, high) register
// pairs.
#define ARG64_PAIR(lo, hi) ((loff_t)(ARG32(lo) | (ARG32(hi) << 32)))

extern "C" long __ia32_sys_ia32_truncate64(const struct pt_regs *regs)
{
	return do_sys_truncate((const char __user *)ARG32(regs->bx), ARG64_PAIR(regs->cx, regs->dx));
}
extern "C" long __ia32_sys_ia32_ftruncate64(const struct pt_regs *regs)
{
	return do_sys_ftruncate((unsigned)ARG32(regs->bx), ARG64_PAIR(regs->cx, regs->dx), 0);
}

// ---- space allocation ----

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file->f_inode;
	long ret;

	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode & ~FA_SUPPORTED_MASK)
		return -EOPNOTSUPP;
	if ((mode & (FA_PUNCH_HOLE | FA_ZERO_RANGE)) == (FA_PUNCH_HOLE | FA_ZERO_RANGE))
		return -EOPNOTSUPP;
	if ((mode & FA_PUNCH_HOLE) && !(mode & FA_KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & FA_COLLAPSE_RANGE) && (mode & ~FA_COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & FA_INSERT_RANGE) && (mode & ~FA_INSERT_RANGE))
		return -EINVAL;
	if ((mode & FA_UNSHARE_RANGE) && (mode & ~(FA_UNSHARE_RANGE | FA_KEEP_SIZE)))
		return -EINVAL;
	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	// An append-only file may only grow by plain allocation.
	if ((mode & ~FA_KEEP_SIZE) && (inode->i_flags & IF_APPEND))
		return -EPERM;
	if (inode->i_flags & IF_IMMUTABLE)
		return -EPERM;
	if (inode->i_flags & IF_SWAPFILE)
		return -ETXTBSY;
	ret = security_file_permission(file, MAY_WRITE);
	if (ret)
		return (int)ret;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;
	// Also catches a sum that wrapped to a negative value.
	if ((offset + len > inode->i_sb->s_maxbytes) || (offset + len < 0))
		return -EFBIG;
	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;
	if (S_ISREG(inode->i_mode))
		file_start_write(file);
	ret = file->f_op->fallocate(file, mode, offset, len);
	// The modify event goes out even when the size did not change.
	if (ret == 0)
		fsnotify_modify(file);
	if (S_ISREG(inode->i_mode))
		file_end_write(file);
	return (int)ret;
}

static long ksys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget((unsigned)fd);
	long error = -EBADF;

	if (f.file) {
		error = vfs_fallocate(f.file, mode, offset, len);
		fdput(f);
	}
	return error;
}

extern "C" long __x64_sys_fallocate(const struct pt_regs *regs)
{
	return ksys_fallocate((int)regs->di, (int)regs->si, (loff_t)regs->dx, (loff_t)regs->r10);
}
extern "C" long __ia32_sys_ia32_fallocate(const struct pt_regs *regs)
{
	return ksys_fallocate((int)regs->bx, (int)regs->cx, ARG64_PAIR(regs->dx, regs->si),
			      ARG64_PAIR(regs->di, regs->bp));
}

// ---- access checks ----

// The credentials access(2) tests with: the real IDs as file-system IDs,
// and the capabilities a program run by the real user would have.
static const struct cred *access_override_creds(void)
{
	const struct cred *old_cred;
	struct cred *override_cred = prepare_creds();

	if (!override_cred)
		return nullptr;
	override_cred->fsuid = override_cred->uid;
	override_cred->fsgid = override_cred->gid;
	if (!(override_cred->securebits & (1U << SECURE_NO_SETUID_FIXUP))) {
		kuid_t root_uid = make_kuid(override_cred->user_ns, 0);
		if (!uid_eq(override_cred->uid, root_uid))
			override_cred->cap_effective = CAP_EMPTY_SET;
		else
			override_cred->cap_effective = override_cred->cap_permitted;
	}
	// Never seen by RCU readers: freed at once by the last put.
	override_cred->non_rcu = 1;
	old_cred = override_creds(override_cred);
	put_cred(override_cred);
	return old_cred;
}

static long do_faccessat(int dfd, const char __user *filename, int mode, int flags)
{
	struct path path;
	struct inode *inode;
	int res;
	unsigned int lookup_flags = PWF_FOLLOW;
	const struct cred *old_cred = nullptr;

	if (mode & ~7)
		return -EINVAL;
	if (flags & ~(AT_EACCESS | AT_SYMLINK_NOFOLLOW | AT_ALLOW_EMPTY))
		return -EINVAL;
	if (flags & AT_SYMLINK_NOFOLLOW)
		lookup_flags &= ~PWF_FOLLOW;
	if (flags & AT_ALLOW_EMPTY)
		lookup_flags |= PWF_EMPTY;
	if (!(flags & AT_EACCESS)) {
		old_cred = access_override_creds();
		if (!old_cred)
			return -ENOMEM;
	}
	for (;;) {
		res = user_path_at_empty(dfd, filename, lookup_flags, &path, nullptr);
		if (res)
			break;
		inode = path.dentry->d_inode;
		if ((mode & MAY_EXEC) && S_ISREG(inode->i_mode) && path_noexec(&path))
			res = -EACCES;
		else
			res = inode_permission(nullptr, inode, mode | MAY_FOR_ACCESS);
		// A writable special file stays writable on a read-only mount.
		if (!res && (mode & MAY_WRITE) && !S_ISCHR(inode->i_mode) && !S_ISBLK(inode->i_mode) &&
		    !S_ISFIFO(inode->i_mode) && !S_ISSOCK(inode->i_mode) && __mnt_is_readonly(path.mnt))
			res = -EROFS;
		path_put(&path);
		if (res != -ESTALE || (lookup_flags & PWF_REVAL))
			break;
		lookup_flags |= PWF_REVAL;
	}
	if (old_cred)
		revert_creds(old_cred);
	return res;
}

extern "C" long __x64_sys_access(const struct pt_regs *regs)
{
	return do_faccessat(AT_FDCWD, (const char __user *)regs->di, (int)regs->si, 0);
}
extern "C" long __ia32_sys_access(const struct pt_regs *regs)
{
	return do_faccessat(AT_FDCWD, (const char __user *)ARG32(regs->bx), (int)regs->cx, 0);
}
extern "C" long __x64_sys_faccessat(const struct pt_regs *regs)
{
	return do_faccessat((int)regs->di, (const char __user *)regs->si, (int)regs->dx, 0);
}
extern "C" long __ia32_sys_faccessat(const struct pt_regs *regs)
{
	return do_faccessat((int)regs->bx, (const char __user *)ARG32(regs->cx), (int)regs->dx, 0);
}
extern "C" long __x64_sys_faccessat2(const struct pt_regs *regs)
{
	return do_faccessat((int)regs->di, (const char __user *)regs->si, (int)regs->dx, (int)regs->r10);
}
extern "C" long __ia32_sys_faccessat2(const struct pt_regs *regs)
{
	return do_faccessat((int)regs->bx, (const char __user *)ARG32(regs->cx), (int)regs->dx, (int)regs->si);
}

// ---- mode and owner changes ----

int chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs = {};
	int error;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
retry_deleg:
	inode_lock(inode);
	error = security_path_chmod(path, mode);
	if (!error) {
		// The file type stays whatever the caller passes above 07777.
		newattrs.ia_mode = (umode_t)((mode & S_IALLUGO) | (inode->i_mode & ~S_IALLUGO));
		newattrs.ia_valid = IA_MODE | IA_CTIME;
		error = notify_change(path->dentry, &newattrs, &delegated_inode);
	}
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path->mnt);
	return error;
}

int vfs_fchmod(struct file *file, umode_t mode)
{
	return chmod_common(&file->f_path, mode);
}

static long do_fchmodat(int dfd, const char __user *filename, umode_t mode)
{
	struct path path;
	unsigned int lookup_flags = PWF_FOLLOW;
	int error;

	for (;;) {
		error = user_path_at_empty(dfd, filename, lookup_flags, &path, nullptr);
		if (error)
			break;
		error = chmod_common(&path, mode);
		path_put(&path);
		if (error != -ESTALE || (lookup_flags & PWF_REVAL))
			break;
		lookup_flags |= PWF_REVAL;
	}
	return error;
}

static long do_fchmod(unsigned int fd, umode_t mode)
{
	struct fd f = fdget(fd);
	int err = -EBADF;

	if (f.file) {
		err = vfs_fchmod(f.file, mode);
		fdput(f);
	}
	return err;
}

extern "C" long __x64_sys_chmod(const struct pt_regs *regs)
{
	return do_fchmodat(AT_FDCWD, (const char __user *)regs->di, (umode_t)regs->si);
}
extern "C" long __ia32_sys_chmod(const struct pt_regs *regs)
{
	return do_fchmodat(AT_FDCWD, (const char __user *)ARG32(regs->bx), (umode_t)regs->cx);
}
extern "C" long __x64_sys_fchmodat(const struct pt_regs *regs)
{
	return do_fchmodat((int)regs->di, (const char __user *)regs->si, (umode_t)regs->dx);
}
extern "C" long __ia32_sys_fchmodat(const struct pt_regs *regs)
{
	return do_fchmodat((int)regs->bx, (const char __user *)ARG32(regs->cx), (umode_t)regs->dx);
}
extern "C" long __x64_sys_fchmod(const struct pt_regs *regs)
{
	return do_fchmod((unsigned)regs->di, (umode_t)regs->si);
}
extern "C" long __ia32_sys_fchmod(const struct pt_regs *regs)
{
	return do_fchmod((unsigned)regs->bx, (umode_t)regs->cx);
}

int chown_common(const struct path *path, uid_t user, gid_t group)
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs = {};
	kuid_t uid = make_kuid(current_user_ns(), user);
	kgid_t gid = make_kgid(current_user_ns(), group);
	int error;

retry_deleg:
	newattrs.ia_valid = IA_CTIME;
	if (user != (uid_t)-1) {
		if (!uid_valid(uid))
			return -EINVAL;
		newattrs.ia_valid |= IA_UID;
		newattrs.ia_vfsuid = uid;
	}
	if (group != (gid_t)-1) {
		if (!gid_valid(gid))
			return -EINVAL;
		newattrs.ia_valid |= IA_GID;
		newattrs.ia_vfsgid = gid;
	}
	inode_lock(inode);
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= IA_KILL_SUID | IA_KILL_PRIV | (unsigned)setattr_should_drop_sgid(nullptr, inode);
	error = security_path_chown(path, uid, gid);
	if (!error)
		error = notify_change(path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

static long do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	struct path path;
	int error;
	unsigned int lookup_flags;

	if ((flag & ~(AT_SYMLINK_NOFOLLOW | AT_ALLOW_EMPTY)) != 0)
		return -EINVAL;
	lookup_flags = (flag & AT_SYMLINK_NOFOLLOW) ? 0 : PWF_FOLLOW;
	if (flag & AT_ALLOW_EMPTY)
		lookup_flags |= PWF_EMPTY;
	for (;;) {
		error = user_path_at_empty(dfd, filename, lookup_flags, &path, nullptr);
		if (error)
			break;
		error = mnt_want_write(path.mnt);
		if (!error) {
			error = chown_common(&path, user, group);
			mnt_drop_write(path.mnt);
		}
		path_put(&path);
		if (error != -ESTALE || (lookup_flags & PWF_REVAL))
			break;
		lookup_flags |= PWF_REVAL;
	}
	return error;
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	int error = mnt_want_write_file(file);

	if (error)
		return error;
	error = chown_common(&file->f_path, user, group);
	mnt_drop_write_file(file);
	return error;
}

static long ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	struct fd f = fdget(fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_fchown(f.file, user, group);
		fdput(f);
	}
	return error;
}

extern "C" long __x64_sys_chown(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)regs->di, (uid_t)regs->si, (gid_t)regs->dx, 0);
}
extern "C" long __ia32_sys_chown(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)ARG32(regs->bx), (uid_t)regs->cx, (gid_t)regs->dx, 0);
}
extern "C" long __x64_sys_lchown(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)regs->di, (uid_t)regs->si, (gid_t)regs->dx,
			   AT_SYMLINK_NOFOLLOW);
}
extern "C" long __ia32_sys_lchown(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)ARG32(regs->bx), (uid_t)regs->cx, (gid_t)regs->dx,
			   AT_SYMLINK_NOFOLLOW);
}
extern "C" long __x64_sys_fchownat(const struct pt_regs *regs)
{
	return do_fchownat((int)regs->di, (const char __user *)regs->si, (uid_t)regs->dx, (gid_t)regs->r10,
			   (int)regs->r8);
}
extern "C" long __ia32_sys_fchownat(const struct pt_regs *regs)
{
	return do_fchownat((int)regs->bx, (const char __user *)ARG32(regs->cx), (uid_t)regs->dx, (gid_t)regs->si,
			   (int)regs->di);
}
extern "C" long __x64_sys_fchown(const struct pt_regs *regs)
{
	return ksys_fchown((unsigned)regs->di, (uid_t)regs->si, (gid_t)regs->dx);
}
extern "C" long __ia32_sys_fchown(const struct pt_regs *regs)
{
	return ksys_fchown((unsigned)regs->bx, (uid_t)regs->cx, (gid_t)regs->dx);
}

// 16-bit IDs: cut to 16 bits, then 0xffff ("leave unchanged") widens to -1.
#define UID16(r) low2highuid((old_uid_t)(r))
#define GID16(r) low2highgid((old_gid_t)(r))

extern "C" long __ia32_sys_chown16(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)ARG32(regs->bx), UID16(regs->cx), GID16(regs->dx), 0);
}
extern "C" long __ia32_sys_lchown16(const struct pt_regs *regs)
{
	return do_fchownat(AT_FDCWD, (const char __user *)ARG32(regs->bx), UID16(regs->cx), GID16(regs->dx),
			   AT_SYMLINK_NOFOLLOW);
}
extern "C" long __ia32_sys_fchown16(const struct pt_regs *regs)
{
	return ksys_fchown((unsigned)ARG32(regs->bx), UID16(regs->cx), GID16(regs->dx));
}

// ---- vhangup ----

static long do_vhangup(void)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	tty_vhangup_self();
	return 0;
}

extern "C" long __x64_sys_vhangup(const struct pt_regs *regs)
{
	return do_vhangup();
}
extern "C" long __ia32_sys_vhangup(const struct pt_regs *regs)
{
	return do_vhangup();
}
